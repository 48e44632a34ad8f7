#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent and
# quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

mapfile -t wanted < <(grep -v '^\s*#' scripts/deps/debian-packages.txt | sed '/^\s*$/d')
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ! command -v node >/dev/null; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The .NET SDK's client restores the web-view runtime's SDK for the Windows
# build (NuGet). Debian does not package it, so it cannot be installed here.
if ! command -v dotnet >/dev/null; then
  echo "install-deps: the .NET SDK's \`dotnet\` command is missing; install the .NET SDK (10 or later) first:" \
    "the Windows build restores its web-view SDK with it" >&2
  exit 1
fi

# npm packages: reinstall only when the lock file's content differs from the
# last install's (file times mislead in a fresh checkout or a second work tree
# that shares this node_modules).
stamp=node_modules/.install-stamp
lock_hash=$(cat package.json package-lock.json | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  echo "install-deps: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > "$stamp"
fi
