#!/usr/bin/env bash
# Runs a command on a Wayland desktop of its own, with no X server: a headless
# compositor (pixman renderer) on a socket in a private runtime folder, which
# is stopped and removed when the command ends. What xvfb-run is to the X11
# tests.
#
#   with-weston.sh [--scale=N] [--protocol-log] [--] command [arguments...]
#
# --scale=N       the output's scale factor (2 for a 200 % screen)
# --protocol-log  the compositor logs every request and event of every client;
#                 tests read what a window told the compositor (its app id,
#                 minimum size, geometry, buffer scale) from that log
#
# The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR and GDK_BACKEND=wayland,
# no DISPLAY, and VARNHOLT_WESTON_LOG (the compositor's log file).
set -euo pipefail

scale=1
scopes=log
while [ $# -gt 0 ]; do
  case $1 in
    --scale=*) scale=${1#--scale=}; shift ;;
    --protocol-log) scopes=log,proto; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--scale=N] [--protocol-log] [--] command [arguments...]" >&2
  exit 2
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-weston-XXXXXX")
chmod 700 "$runtime"
socket=wayland-varnholt
log=$runtime/weston.log
weston_pid=

stop() {
  if [ -n "$weston_pid" ] && kill -0 "$weston_pid" 2>/dev/null; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap stop EXIT
trap 'exit 130' INT TERM

unset DISPLAY
export XDG_RUNTIME_DIR=$runtime
# --debug lets a client take screenshots of the output and lets the protocol
# be logged; the screen never blanks (--idle-time=0).
# The output is 1920 x 1200 logical pixels at any scale.
weston --backend=headless-backend.so --use-pixman --width=$((1920 * scale)) --height=$((1200 * scale)) --scale="$scale" \
  --socket="$socket" --idle-time=0 --debug --log="$log" --logger-scopes="$scopes" \
  >"$runtime/weston.out" 2>&1 &
weston_pid=$!
# Should this script be killed outright (a test runner's time-out), the
# compositor still goes.
(while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "$weston_pid" 2>/dev/null; rm -rf "$runtime") &

# Ready once the socket is there and the shell is loaded.
for _ in $(seq 1 300); do
  if [ -S "$runtime/$socket" ] && grep -q "launching '.*weston-desktop-shell'" "$log" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$weston_pid" 2>/dev/null; then
    echo "with-weston: the compositor ended:" >&2
    cat "$runtime/weston.out" "$log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
  echo "with-weston: no compositor socket after 30 s" >&2
  cat "$runtime/weston.out" "$log" >&2 2>/dev/null || true
  exit 1
fi

export WAYLAND_DISPLAY=$socket GDK_BACKEND=wayland VARNHOLT_WESTON_LOG=$log
status=0
"$@" || status=$?
exit $status
