#!/usr/bin/env bash
# The real program under Xvfb with no device listed (its spinner turns): unmapped
# (what minimising amounts to without a window manager) it draws nothing, so its
# window thread sleeps; mapped again it draws once more.
# Usage: hidden_window_test.sh <Tarnwick>
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

source "$here/tests/support/work.sh"
make_work hidden
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 1280x800x24
export HOME="$work/home"
export TARNWICK_PORT=$(( 20000 + RANDOM % 40000 )) TARNWICK_DATA="$work/data"
mkdir -p "$HOME"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

start_window "$program"
sleep 2

# The window's thread wakes for each frame (ten a second while the spinner turns)
# and sleeps in SDL's event wait between them. Its wake-ups, unlike CPU time, do
# not depend on how costly a frame is (sanitizer builds, software GL) or on what
# the other threads do.
wakeups() { awk '/^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2} END {print v + n}' \
  "/proc/$app/task/$app/status"; }
# Wake-ups over 5 s.
over5s() {
  local w0
  w0=$(wakeups)
  sleep 5
  echo $(( $(wakeups) - w0 ))
}
xdotool windowunmap "$win"
sleep 1
hidden=$(over5s)
echo "unmapped: the window's thread woke $hidden times in 5 s"
xdotool windowmap "$win"
sleep 1
shown=$(over5s)
echo "mapped again: $shown times in 5 s"
[ "$shown" -ge 25 ] || fail "the window does not draw again after it was mapped ($shown wake-ups in 5 s)"
# Unmapped, only events (the node's news) may wake it, a few times; the spinner's
# frames alone would be 50.
[ "$hidden" -le 10 ] ||
  fail "the unmapped window still draws ($hidden wake-ups in 5 s, $shown while shown)"
kill -0 $app 2>/dev/null || fail "program ended: $(cat "$work/stderr")"
echo "ok"
