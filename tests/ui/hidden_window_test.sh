#!/usr/bin/env bash
# The real program under Xvfb with no device listed (its spinner turns): unmapped
# (what minimising amounts to without a window manager) it draws nothing and so
# uses next to no CPU; mapped again it draws once more.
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

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-hidden-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 1280x800x24
export HOME="$work/home"
export TARNWICK_PORT=$(( 20000 + RANDOM % 40000 )) TARNWICK_DATA="$work/data"
mkdir -p "$HOME"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

"$program" 2>"$work/stderr" &
app=$!
pids+=($app)
win=""
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  kill -0 $app 2>/dev/null || fail "program ended early: $(cat "$work/stderr")"
  sleep 0.1
done
[ -n "$win" ] || fail "no window appeared"
sleep 2

ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
hz=$(getconf CLK_TCK)
# Ticks used over 5 s.
over5s() {
  local t0
  t0=$(ticks)
  sleep 5
  echo $(( $(ticks) - t0 ))
}
limit=$(( hz * 5 * 2 / 100 ))
xdotool windowunmap "$win"
sleep 1
hidden=$(over5s)
echo "unmapped: $hidden ticks of $hz/s in 5 s"
xdotool windowmap "$win"
sleep 1
shown=$(over5s)
echo "mapped again: $shown ticks in 5 s"
[ "$shown" -gt "$limit" ] || fail "the window does not draw again after it was mapped ($shown ticks in 5 s)"
# Compared with the same program drawing, so that slower builds (sanitizers) and their
# own background work do not count: unmapped, it may use a quarter of that at most.
[ $(( hidden * 4 )) -le "$shown" ] ||
  fail "the unmapped window still draws ($hidden ticks in 5 s, $shown while shown)"
kill -0 $app 2>/dev/null || fail "program ended: $(cat "$work/stderr")"
echo "ok"
