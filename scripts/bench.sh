#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark (see bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh
configure_and_build build/bench -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_API_BASE_URL="$VARNHOLT_TEST_API_BASE_URL"
for b in build/bench/bin/*-bench; do [ -x "$b" ] && "$b"; done
