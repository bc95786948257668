#!/usr/bin/env bash
# Without any display the program ends with status 1 and one "Tarnwick:" line.
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-nodisplay-XXXXXX")
trap 'rm -rf "$work"' EXIT
port=$(( 20000 + RANDOM % 40000 ))
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TARNWICK_PORT=$port TARNWICK_DATA="$work/data" \
  HOME="$work" timeout 20 "$program" 2>"$work/stderr"
status=$?
err=$(cat "$work/stderr")
[ $status -eq 1 ] || { echo "FAIL: status $status, stderr: $err"; exit 1; }
[ "$(wc -l <"$work/stderr")" -eq 1 ] || { echo "FAIL: expected one line, got: $err"; exit 1; }
case "$err" in
  "Tarnwick: "*) echo "ok: $err" ;;
  *) echo "FAIL: stderr is '$err'"; exit 1 ;;
esac
