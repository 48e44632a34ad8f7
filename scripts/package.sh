#!/usr/bin/env bash
# Builds the release program in build/release and packages it as
# build/release/varnholt_<version>_<architecture>.deb. Settings given to an
# earlier configuration of build/release (a real backend's address, for
# instance) are kept; see the README.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

configure_and_package build/release
ls build/release/varnholt_*.deb
