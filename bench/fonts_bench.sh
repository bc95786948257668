#!/usr/bin/env bash
# Figures for glyphs taken from the system's fonts (never pass/fail): the memory of the
# real window under Xvfb as devices with names in other scripts join its list: one in
# Latin letters, one in Greek and Cyrillic (in the built-in font), one in Chinese (from
# a system font), then one more in Chinese with other characters. Each step prints the
# resident size (VmRSS, RssAnon) and the heap in use and held by malloc (malloc_stats,
# called through gdb, where gdb can attach).
# Usage: bash bench/fonts_bench.sh build/Tarnwick
set -uo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
source "$here/tests/support/work.sh"
source "$here/tests/support/xvfb.sh"
make_work fonts

# A display of its own for the window measured, another for the named copies.
export HOME="$work/home"
mkdir -p "$HOME"
start_xvfb "$work/x-others" 1200x760x24 -br
others=$DISPLAY
start_xvfb "$work/x-main" 1200x760x24 -br

portA=$(( 20000 + RANDOM % 20000 ))
TARNWICK_PORT=$portA TARNWICK_DATA="$work/a" "$program" 2>"$work/a.err" &
a=$!
pids+=($a)
win=$(wait_window 300 --pid "$a") || { echo "fonts_bench: no window" >&2; exit 1; }
xdotool windowmove "$win" 0 0
sleep 3

kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
# malloc's own figures, printed on the program's error output: bytes in use and bytes
# malloc holds from the system, over all arenas and mmapped chunks.
heap() {
  command -v gdb >/dev/null || { echo "- -"; return; }
  local before
  before=$(grep -c '^Total' "$work/a.err")
  gdb -p "$a" -batch -nx -ex 'call (void) malloc_stats()' >/dev/null 2>&1
  for _ in $(seq 50); do
    [ "$(grep -c '^Total' "$work/a.err")" -gt "$before" ] && break
    sleep 0.1
  done
  awk '/^Total/ {t = 1; next} t && /system bytes/ {s = $NF} t && /in use bytes/ {u = $NF; t = 0} END {
    if (u == "") print "- -"; else printf "%d %d\n", u / 1024, s / 1024}' "$work/a.err"
}
lastRss=0
lastUse=0
report() {
  local rss anon use sys
  rss=$(kb "$a" VmRSS)
  anon=$(kb "$a" RssAnon)
  read -r use sys < <(heap)
  if [ "$use" = - ]; then
    printf 'VmRSS %7d kB (%+7d)  RssAnon %7d kB  %s\n' "$rss" $((rss - lastRss)) "$anon" "$1"
  else
    printf 'VmRSS %7d kB (%+7d)  RssAnon %7d kB  heap in use %7d kB (%+7d), held by malloc %7d kB  %s\n' \
      "$rss" $((rss - lastRss)) "$anon" "$use" $((use - lastUse)) "$sys" "$1"
    lastUse=$use
  fi
  lastRss=$rss
  [ -z "${BENCH_SHOTS:-}" ] || import -window root "$BENCH_SHOTS/fonts-$n.png"
}

n=0
add() {
  n=$((n + 1))
  local port=$(( portA + 2 * n ))  # each copy also listens on its port + 1 for hand-overs
  mkdir -p "$work/n$n"
  printf '{"name":"%s"}' "$1" >"$work/n$n/settings.json"
  DISPLAY=$others TARNWICK_PORT=$port TARNWICK_DATA="$work/n$n" "$program" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 300); do ss -ltn | grep -q ":$port " && break; sleep 0.1; done
  # The address field at the bottom of the devices panel (the window's height may
  # change without a window manager).
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 160)) $((Y + HEIGHT - 69)) click 1
  sleep 0.3
  xdotool type --delay 15 "127.0.0.1:$port"
  xdotool key Return
  xdotool mousemove 1100 700
  sleep 4
  report "+ \"$1\""
}

report "window open, no device"
add "Büro Müller"
add "Ελένη · Дмитрий"
add "东京办公室电脑"
add "大阪会议室笔记本"
echo "fonts_bench: fallback faces from $(fc-match -f '%{file}' 'sans-serif:charset=4e1c' 2>/dev/null)"
