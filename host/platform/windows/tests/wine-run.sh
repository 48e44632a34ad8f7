#!/usr/bin/env bash
# Runs one Windows test program under Wine, in the build's private prefix and
# on a virtual display of its own; the prefix's Wine processes end with it.
#
#   wine-run.sh PREFIX [--dpi N] PROGRAM [ARGS...]
#
# --dpi sets the display scale of the prefix (96 is 100 %) before the start.
set -euo pipefail
prefix=$1
shift
dpi=
if [[ "${1:-}" == --dpi ]]; then
  dpi=$2
  shift 2
fi

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No downloads of Wine's .NET and HTML engines: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [[ -z "${VARNHOLT_WINE_DISPLAY:-}" ]]; then
  exec env VARNHOLT_WINE_DISPLAY=1 xvfb-run -a -s "-screen 0 2560x1600x24" "$0" "$prefix" ${dpi:+--dpi "$dpi"} "$@"
fi

# The prefix is made once; a half-made one (interrupted boot) is made again.
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -f "$prefix/.booted" ]]; then
    rm -rf "$prefix"
    timeout 300 wine wineboot --init >/dev/null 2>&1
    timeout 120 wineserver --wait
    touch "$prefix/.booted"
  fi
  # A program that faults ends at once with the fault's status: no debugger
  # is started for it (Wine's would hold it, reading the program's symbols or
  # behind a dialog, until the test gives up). Once per prefix.
  if [[ ! -f "$prefix/.no-debugger" ]]; then
    timeout 60 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
      >/dev/null 2>&1
    touch "$prefix/.no-debugger"
  fi
) 9>"$prefix.lock"

if [[ -n "$dpi" ]]; then
  timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
fi

status=0
timeout 300 wine "$@" || status=$?
# Let the prefix's services end with the program (registry written back), or
# end them.
timeout 60 wineserver --wait || wineserver --kill || true
exit "$status"
