#!/usr/bin/env bash
# Builds the console against the development backend, starts that backend
# with demo data and opens the console. Without a display the console runs on
# a virtual one whose picture is saved every few seconds. Ctrl-C (or closing
# the window) stops everything this script started.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh

# The vault keeps its key in the Secret Service; a session without one (ssh,
# a container) gets a private bus with an unlocked, throw-away keyring.
secret_service_reachable() {
  [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || return 1
  local ask=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /)
  "${ask[@]}" org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' ||
    "${ask[@]}" org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}
if [[ -z "${VARNHOLT_PRIVATE_KEYRING:-}" ]] && ! secret_service_reachable; then
  echo "run: no Secret Service in this session; using a private one with a throw-away keyring (sign-ins are not kept after exit)"
  exec scripts/with-keyring.sh "$0" "$@"
fi

dev=build/dev
configure_and_build "$dev" -DVARNHOLT_API_BASE_URL="$VARNHOLT_DEV_API_BASE_URL" \
  -DVARNHOLT_BUILD_TESTS=OFF -DVARNHOLT_BUILD_BENCH=OFF

pids=()
cleanup() {
  trap - EXIT INT TERM
  # Newest first: the console, then what it needs.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if listening "$VARNHOLT_DEV_PORT"; then
  echo "run: port $VARNHOLT_DEV_PORT is taken; stop whatever listens there (an earlier 'make run'?) and try again" >&2
  exit 1
fi
# VARNHOLT_DEMO_SIZE=N adds N open errors and failed jobs to the demo, in a
# database of its own (the demo is seeded only into a new one).
database="$dev/devbackend.db"
size_args=()
if [[ -n "${VARNHOLT_DEMO_SIZE:-}" && "${VARNHOLT_DEMO_SIZE}" != 0 ]]; then
  database="$dev/devbackend-$VARNHOLT_DEMO_SIZE.db"
  size_args=(--demo-size "$VARNHOLT_DEMO_SIZE")
fi
"$dev/bin/varnholt-devbackend" --port "$VARNHOLT_DEV_PORT" --db "$database" --seed demo "${size_args[@]}" &
pids+=($!)
for _ in $(seq 100); do
  listening "$VARNHOLT_DEV_PORT" && break
  kill -0 "${pids[-1]}" 2>/dev/null || { echo "run: the development backend did not start" >&2; exit 1; }
  sleep 0.1
done
listening "$VARNHOLT_DEV_PORT" || { echo "run: the development backend is not listening" >&2; exit 1; }

screen_file=""
if [[ -z "${DISPLAY:-}" ]]; then
  # Xvfb names the display it took on the descriptor it is given.
  exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 1200x780x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r -u "$display_fd" _ xvfb_pid
  pids+=("$xvfb_pid")
  read -r -u "$display_fd" display_number
  export DISPLAY=":$display_number"
  # Nobody reads the screen of a virtual display, so no accessibility bus.
  export NO_AT_BRIDGE=1
  screen_file="$PWD/$dev/screen.png"
  (while sleep 3; do import -silent -window root "$screen_file.tmp.png" 2>/dev/null && mv -f "$screen_file.tmp.png" "$screen_file"; done) &
  pids+=($!)
fi

"$dev/bin/varnholt" &
pids+=($!)
console_pid=${pids[-1]}

echo
echo "run: the development backend serves demo data on $VARNHOLT_DEV_API_BASE_URL (database $database)"
echo "run: sign in with admin@example.com and the password rotate-it (the form comes pre-filled)"
if [[ -n "$screen_file" ]]; then
  echo "run: no display, so the console runs on the virtual display $DISPLAY;"
  echo "run: a picture of it is saved every 3 seconds to $screen_file"
fi
echo "run: Ctrl-C stops the console and the backend"

# Closing the window ends the console; then stop the rest.
status=0
wait "$console_pid" || status=$?
exit "$status"
