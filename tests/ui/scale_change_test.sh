#!/usr/bin/env bash
# The real program under Xvfb: the desktop's scale changes while it runs, on the same
# display (Xft.dpi from 96 to 192, as a settings daemon or xrdb writes it): the window
# follows, twice as large, without a restart.
# Usage: scale_change_test.sh <Tarnwick> <output folder>
set -uo pipefail
program=$1
out=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool xrdb; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

source "$here/tests/support/work.sh"
make_work rescale
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 2400x1600x24
echo "Xft.dpi: 96" | xrdb -merge
export HOME="$work/home" TARNWICK_PORT=$(free_port) TARNWICK_DATA="$work/data"
mkdir -p "$HOME"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

"$program" 2>"$work/stderr" &
app=$!
pids+=($app)
win=$(wait_window --alive $app 100 --name '^Tarnwick') || {
  kill -0 $app 2>/dev/null || fail "program ended early: $(cat "$work/stderr")"
  fail "no window appeared"
}
sleep 1
width() { xdotool getwindowgeometry --shell "$win" | sed -n 's/^WIDTH=//p'; }
before=$(width)
echo "Xft.dpi 96: $before px wide"
echo "Xft.dpi: 192" | xrdb -merge
after=$before
for _ in $(seq 50); do
  after=$(width)
  [ "$after" -ge $((before * 19 / 10)) ] && break
  sleep 0.1
done
echo "Xft.dpi 192: $after px wide"
[ "$after" -ge $((before * 19 / 10)) ] || fail "the window did not follow the new scale ($before px, then $after px)"
sleep 1
# Grown, it still lies on the screen.
eval "$(xdotool getwindowgeometry --shell "$win")"
echo "at $X,$Y, ${WIDTH}x$HEIGHT on 2400x1600"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 2400 ] && [ $((Y + HEIGHT)) -le 1600 ] ||
  fail "the grown window runs off the screen"
import -window root "$out/ui-rescaled.png" 2>/dev/null && echo "picture: $out/ui-rescaled.png"
kill -0 $app 2>/dev/null || fail "program ended: $(cat "$work/stderr")"
echo "ok"
