#!/usr/bin/env bash
# Builds the console against the local development backend.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

configure_and_build build/dev -DVARNHOLT_API_BASE_URL="$VARNHOLT_DEV_API_BASE_URL" -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=OFF
echo "run: built build/dev; starting the backend and the window lands with the host and the development backend."
