#!/usr/bin/env bash
# Builds the sanitized fuzz target (configured once, then incremental) and runs
# it for a bounded time, or a number of inputs. Usage:
#   run-fuzz.sh BUILD_DIR [SECONDS] [RUNS] [libFuzzer flags, e.g. -jobs=2 -workers=2]
set -euo pipefail
mkdir -p "$1"
build=$(cd "$1" && pwd)
seconds=${2:-60}
runs=${3:--1}
shift $(($# < 3 ? $# : 3))
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2

# The corpus grows across runs inside the build tree; the seeds start it.
mkdir -p "$build/corpus" "$build/artifacts"
cp -n "$here"/seeds/* "$build/corpus/" 2>/dev/null || true

# Statements such as ATTACH name files relative to the working directory.
# With -jobs, libFuzzer writes each worker's log (fuzz-N.log) here too: those
# are kept in the build tree.
scratch=$(mktemp -d)
trap 'cp "$scratch"/fuzz-*.log "$build/" 2>/dev/null || true; rm -rf "$scratch"' EXIT
cd "$scratch"
# The bounds under hunt: a statement answers by its deadline + 2 s (the
# deadline lowered from the program's 10 s, so slow inputs leave time for
# others), and the host stays under its 768 MiB. AddressSanitizer's quarantine
# of freed memory is kept small so that it does not pass for the host's own.
deadline=2
export VARNHOLT_FUZZ_DEADLINE_SECONDS=$deadline
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
"$build/sql-fuzz" -max_total_time="$seconds" -runs="$runs" -timeout=$((deadline + 2)) -rss_limit_mb=768 \
  -print_final_stats=1 -dict="$here/sql.dict" -artifact_prefix="$build/artifacts/" "$@" "$build/corpus"
