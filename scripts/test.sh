#!/usr/bin/env bash
# Builds the test configuration and runs every test: type check, console unit
# tests (Vitest), then the native and end-to-end tests (CTest), whose summary
# closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

scripts/check-format.sh

# The end-to-end scenarios drive the automation build; the default build of
# the program is there to prove that it refuses a driver.
configure_and_build build/test -DVARNHOLT_API_BASE_URL="$VARNHOLT_TEST_API_BASE_URL" -DVARNHOLT_AUTOMATION=ON
configure_and_build_program build/test-default -DVARNHOLT_API_BASE_URL="$VARNHOLT_TEST_API_BASE_URL" \
  -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=OFF
# The release build with the default settings, as it ships: it must compile
# with warnings as errors, and the package test unpacks and starts it.
configure_and_package build/test-release

# The Windows configuration, cross-built with mingw-w64; its tests run under
# Wine in a private prefix inside the build tree.
configure_and_build build/windows --toolchain host/platform/windows/mingw-w64.cmake

npx tsc --noEmit -p tsconfig.json
# Both run against a private, unlocked keyring, never the user's own.
VARNHOLT_BUILD_DIR="$PWD/build/test" scripts/with-keyring.sh npx vitest run
ctest --test-dir build/windows --output-on-failure
scripts/with-keyring.sh ctest --test-dir build/test --output-on-failure --timeout 600
