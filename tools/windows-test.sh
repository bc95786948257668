#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, in a private network namespace: a fresh
# Wine prefix in the build folder, its server started first and detached from every
# pipe (ctest would otherwise wait on the descriptors it inherits).
#   windows-test.sh [BUILD [CTEST ARGS...]]     (default build-win; e.g. -R interop)
#   windows-test.sh BUILD --run COMMAND...      a command instead of ctest, in the same setting
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
build=$(realpath "${1:-build-win}")
shift $(( $# > 0 ? 1 : 0 ))
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: their installers would ask, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The X server for the window test, started before Wine: Wine's desktop keeps the
# display it started with.
if command -v Xvfb >/dev/null 2>&1; then
  source "$here/tests/support/xvfb.sh"
  pids=()
  start_xvfb "$build/xvfb" 1280x800x24 -br
  xvfb=${pids[0]}
fi
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"  # the server starts only in an existing prefix
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; true' EXIT
wine wineboot </dev/null >/dev/null 2>&1
# Windows hides a file by its attribute only; Wine also hides every name that begins
# with a dot, which would cover up a missing attribute.
wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f </dev/null >/dev/null 2>&1
# A crash prints its backtrace and ends the process; Wine's crash dialog would wait
# for a click until the test's timeout.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
if [ "${1:-}" = --run ]; then
  shift
  "$@"
else
  ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 300 "$@"
fi
