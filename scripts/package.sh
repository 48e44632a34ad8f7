#!/usr/bin/env bash
# Builds the release program in build/release and packages it as
# build/release/varnholt_<version>_<architecture>.deb, then the Windows
# release program in build/windows-release and its setup program,
# build/windows-release/varnholt-setup-<version>.exe. Settings given to an
# earlier configuration of either (a real backend's address, for instance)
# are kept; see the README.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

configure_and_package build/release
cmake -S . -B build/windows-release -G Ninja -Wno-dev --toolchain host/platform/windows/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF >/dev/null
cmake --build build/windows-release --target varnholt-setup
ls build/release/varnholt_*.deb build/windows-release/varnholt-setup-*.exe
