#!/usr/bin/env bash
# Builds the test configuration and runs the two long fault runs against the
# development backend: the crash loop (the program killed at random moments,
# VARNHOLT_CRASH_KILLS times, 120 by default) and the soak (VARNHOLT_SOAK_ACTIONS
# actions with the backend's fault controls cycling, 1000 by default). Their
# figure lines ("crash loop: …", "soak: …") are what bench/README.md records.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

configure_and_build build/test -DVARNHOLT_API_BASE_URL="$VARNHOLT_TEST_API_BASE_URL" -DVARNHOLT_AUTOMATION=ON

export VARNHOLT_BUILD_DIR="$PWD/build/test" VARNHOLT_API_BASE_URL="$VARNHOLT_TEST_API_BASE_URL"
export VARNHOLT_CRASH_KILLS="${VARNHOLT_CRASH_KILLS:-120}" VARNHOLT_SOAK_ACTIONS="${VARNHOLT_SOAK_ACTIONS:-1000}"
# Each run is bounded: the crash loop by its per-kill allowance, the soak by
# its per-action wait; the whole by this.
exec timeout 3600 xvfb-run -a -s "-screen 0 1600x1000x24" \
  npx vitest run --config bench/soak/vitest.config.ts "$@"
