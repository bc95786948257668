#!/usr/bin/env bash
# Figures for the real window under Xvfb (never pass/fail): time from start to the
# first drawn frame, and CPU used over 30 s while idle, once with no device listed
# (the spinner turns) and once with one device listed (nothing moves).
# Usage: bash bench/window_bench.sh build/Tarnwick [seconds]
set -uo pipefail
program=$(realpath "$1")
secs=${2:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 5>"$work/displayfd"
Xvfb -displayfd 5 -screen 0 2400x900x24 -br -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
export HOME="$work/home"
mkdir -p "$HOME"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
probe="$(dirname "$program")/bench/first_frame_probe"

# B: the device A will list; started first so that A's window lies on top.
portB=$(( 20000 + RANDOM % 20000 ))
TARNWICK_PORT=$portB TARNWICK_DATA="$work/b" "$program" &
b=$!
pids+=($b)
sleep 2
# Out of the way of A's window, which opens in the middle of the screen.
winB=$(xdotool search --onlyvisible --name '^Tarnwick' | head -n1)
xdotool windowmove "$winB" 1350 0
sleep 0.5

portA=$(( 40000 + RANDOM % 20000 ))
start=$(date +%s%N)
TARNWICK_PORT=$portA TARNWICK_DATA="$work/a" "$program" &
a=$!
pids+=($a)
# The first frame paints the window's middle in the background colour.
ms=$("$probe" 1200 450 "$start")
echo "first frame on screen after ${ms} ms (start to the first changed pixel of the window's middle)"

sleep 3
t0=$(ticks $a)
sleep "$secs"
t1=$(ticks $a)
echo "no device listed (spinner turning): $(( t1 - t0 )) ticks of $hz/s in ${secs} s = $(awk -v d=$((t1 - t0)) -v h=$hz -v s=$secs 'BEGIN{printf "%.2f", 100*d/h/s}') % of one core"

# Add B by address: click into the address field, type, Enter.
winA=$(xdotool search --onlyvisible --name '^Tarnwick' | grep -v "^$winB\$" | head -n1)
xdotool windowraise "$winA"
eval "$(xdotool getwindowgeometry --shell "$winA")"
xdotool mousemove $((X + 160)) $((Y + 631)) click 1
sleep 0.3
xdotool type --delay 20 "127.0.0.1:$portB"
xdotool key Return
sleep 3
xdotool mousemove 5 5
import -window root "$work/added.png" && cp "$work/added.png" "${BENCH_SHOT:-/dev/null}" 2>/dev/null
sleep 14  # the status message disappears after 12 s
t0=$(ticks $a)
sleep "$secs"
t1=$(ticks $a)
echo "one device listed (nothing moves): $(( t1 - t0 )) ticks of $hz/s in ${secs} s = $(awk -v d=$((t1 - t0)) -v h=$hz -v s=$secs 'BEGIN{printf "%.2f", 100*d/h/s}') % of one core"
