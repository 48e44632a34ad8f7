#!/usr/bin/env bash
# Builds the release configuration with automation and runs every benchmark:
# the program side by side with MiniBrowser and Chromium, its sizes, and the
# micro-benchmarks. The tables go to standard output and into bench/README.md
# (see there for the settings). The peers come with the project's other
# dependencies (scripts/install-deps.sh, which `make bench` runs first).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

configure_and_build build/bench -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_AUTOMATION=ON \
  -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=ON \
  -DVARNHOLT_API_BASE_URL="http://127.0.0.1:${VARNHOLT_BENCH_PORT}"

BENCH_BUILD_DIR="$PWD/build/bench" exec node bench/peers/run.mjs
