#!/usr/bin/env bash
# Builds the release configuration with automation, installs the two peers if
# they are missing, and runs every benchmark: the program side by side with
# MiniBrowser and Chromium, its sizes, and the micro-benchmarks. The tables go
# to standard output and into bench/README.md (see there for the settings).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

# The peers only this command needs; `make test` never installs them.
mapfile -t wanted < <(grep -v '^\s*#' scripts/deps/bench-packages.txt | sed '/^\s*$/d')
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}"
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

configure_and_build build/bench -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_AUTOMATION=ON \
  -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=ON \
  -DVARNHOLT_API_BASE_URL="http://127.0.0.1:${VARNHOLT_BENCH_PORT}"

BENCH_BUILD_DIR="$PWD/build/bench" exec node bench/peers/run.mjs
