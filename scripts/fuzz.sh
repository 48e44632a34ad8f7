#!/usr/bin/env bash
# The long fuzz run of the `sql` module through the dispatcher: an hour by
# default (VARNHOLT_FUZZ_SECONDS), in two processes that go on past what they
# find, in build/sql-fuzz (its corpus grows there across runs; every crash,
# timeout and memory bound passed lands in build/sql-fuzz/artifacts).
# `make test` runs the same target for a minute and stops at the first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${VARNHOLT_FUZZ_SECONDS:-3600}
exec cache/bridge/fuzz/run-fuzz.sh build/sql-fuzz "$seconds" -1 -fork=2 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "$@"
