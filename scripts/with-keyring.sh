#!/usr/bin/env bash
# Runs a command against a private, unlocked Secret Service: its own D-Bus
# session with a fresh keyring daemon, in a throw-away HOME, so the user's own
# keyring is never read or written.
#
#   scripts/with-keyring.sh CMD [ARGS...]
#   VARNHOLT_KEYRING_UNLOCK=0 scripts/with-keyring.sh CMD ...  (no login keyring)
#
# CMD finds VARNHOLT_PRIVATE_KEYRING set to "unlocked" (or "none").
set -euo pipefail

if [[ "${1:-}" == "--in-session" ]]; then
  shift
  if [[ "${VARNHOLT_KEYRING_UNLOCK:-1}" == 0 ]]; then
    # An empty password: the daemon runs but creates no login keyring.
    password=
    export VARNHOLT_PRIVATE_KEYRING=none
  else
    # A password makes the daemon create and unlock a login keyring; it only
    # has to outlive this session, so it is random.
    password=$(head -c 24 /dev/urandom | base64)
    export VARNHOLT_PRIVATE_KEYRING=unlocked
  fi
  printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>>"$VARNHOLT_KEYRING_LOG"
  unset password
  exec "$@"
fi

if [[ $# -eq 0 ]]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi
for tool in dbus-run-session dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-keyring: $tool is missing (run scripts/install-deps.sh)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export VARNHOLT_KEYRING_LOG="$scratch/daemons.log"
# The bus and the services it starts (the keyring's prompter among them) are
# chatty on standard error; keep that out of the command's own output.
cat >"$scratch/dbus-daemon" <<WRAPPER
#!/bin/sh
exec dbus-daemon "\$@" 2>>"$VARNHOLT_KEYRING_LOG"
WRAPPER
chmod +x "$scratch/dbus-daemon"

# npm reads its settings and keeps its cache under HOME; keep the real ones so
# the throw-away HOME changes nothing about npm.
export npm_config_userconfig="${npm_config_userconfig:-$HOME/.npmrc}"
export npm_config_cache="${npm_config_cache:-$HOME/.npm}"

status=0
HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
  dbus-run-session --dbus-daemon="$scratch/dbus-daemon" -- "$0" --in-session "$@" || status=$?
exit "$status"
