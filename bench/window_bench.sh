#!/usr/bin/env bash
# Figures for the real window under Xvfb (never pass/fail): time from start to the
# first drawn frame (median of several starts with an existing data folder, and the
# very first start that makes the identity), and CPU used over windows of 10 s while
# idle: with no device listed (the spinner turns), the same window minimised, and
# with one device listed (nothing moves). Each CPU figure is the median of rounds.
# Usage: bash bench/window_bench.sh build/Tarnwick [seconds] [rounds] [starts]
set -uo pipefail
program=$(realpath "$1")
secs=${2:-10}
rounds=${3:-3}
starts=${4:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
source "$here/tests/support/work.sh"
source "$here/tests/support/xvfb.sh"
make_work bench

start_xvfb "$work" 2400x900x24 -br
export HOME="$work/home"
mkdir -p "$HOME"

# The visible window of pid, waited for (starts are slow on a busy machine).
windowOf() { wait_window 300 --pid "$1" || true; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
probe="$(dirname "$program")/bench/first_frame_probe"
median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Percent of one core that pid used over secs, as the median of rounds.
cpu() {
  local r t0 t1 all=()
  for r in $(seq "$rounds"); do
    t0=$(ticks "$1")
    sleep "$secs"
    t1=$(ticks "$1")
    all+=("$(awk -v d=$((t1 - t0)) -v h="$hz" -v s="$secs" 'BEGIN {printf "%.2f", 100 * d / h / s}')")
  done
  echo "$(printf '%s\n' "${all[@]}" | median) % of one core (median of ${rounds} x ${secs} s: ${all[*]})"
}

# Start to first frame: each start on an empty screen, ended before the next. The
# first frame paints the window's middle in the background colour.
portS=$(( 20000 + RANDOM % 20000 ))
firstStart() {
  local start ms p
  start=$(date +%s%N)
  TARNWICK_PORT=$portS TARNWICK_DATA="$work/s" "$program" &
  p=$!
  ms=$("$probe" 1200 450 "$start")
  sleep 0.5
  kill "$p"; wait "$p" 2>/dev/null
  sleep 0.3
  echo "$ms"
}
fresh=$(firstStart)
all=()
for _ in $(seq "$starts"); do all+=("$(firstStart)"); done
echo "start to first frame: $(printf '%s\n' "${all[@]}" | median) ms (median of ${starts} starts: ${all[*]}); the very first start, which makes the identity: ${fresh} ms"

# B: the device A will list; started first so that A's window lies on top.
portB=$(( 20000 + RANDOM % 20000 ))
TARNWICK_PORT=$portB TARNWICK_DATA="$work/b" "$program" &
b=$!
pids+=($b)
# Out of the way of A's window, which opens in the middle of the screen.
winB=$(windowOf $b)
[ -n "$winB" ] || { echo "window_bench: B shows no window" >&2; exit 1; }
xdotool windowmove "$winB" 1350 0
sleep 0.5

portA=$(( 40000 + RANDOM % 20000 ))
TARNWICK_PORT=$portA TARNWICK_DATA="$work/a" "$program" &
a=$!
pids+=($a)
winA=$(windowOf $a)
[ -n "$winA" ] || { echo "window_bench: A shows no window" >&2; exit 1; }
sleep 3
echo "no device listed (spinner turning): $(cpu $a)"

# Without a window manager, minimising amounts to unmapping (what SDL reports as
# hidden and minimised); mapping it again restores it.
xdotool windowunmap "$winA"
sleep 1
echo "the same window minimised: $(cpu $a)"
xdotool windowmap "$winA"
sleep 1
# Unmapping took the keyboard focus away, and nothing gives it back without a window
# manager.
xdotool windowfocus "$winA"

# Add B by address: click into the address field, type, Enter.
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
echo "one device listed (nothing moves): $(cpu $a)"
