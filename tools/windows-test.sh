#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, in a private network namespace: a fresh
# Wine prefix in the build folder, its server started first and detached from every
# pipe (ctest would otherwise wait on the descriptors it inherits).
#   windows-test.sh [BUILD]     (default build-win)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
build=$(realpath "${1:-build-win}")
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: their installers would ask, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 300
