#!/usr/bin/env bash
# The real program under Xvfb: the window appears with its title, a screenshot goes
# into the build folder, files dragged over it show the drop hint (ui-drop.png) until
# the drag leaves, a second start hands a file over and exits 0, and SIGTERM
# (what a window manager's close amounts to for SDL: a quit event) ends it with 0.
# Usage: window_test.sh <Tarnwick> <build folder> [xdnd_probe]
set -uo pipefail
program=$1
build=$2
xdnd=${3:-}
here=$(cd "$(dirname "$0")/../.." && pwd)

# The program talks to the network: only ever inside the private namespace.
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

source "$here/tests/support/work.sh"
make_work window

fail() { echo "FAIL: $*" >&2; exit 1; }

# A display of our own unless one is given.
source "$here/tests/support/xvfb.sh"
[ -n "${DISPLAY:-}" ] || start_xvfb "$work" 1280x800x24

port=$(free_port)
[ -n "$port" ] || fail "no free port"
export TARNWICK_PORT=$port TARNWICK_DATA="$work/data" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

# Under AddressSanitizer: the window's libraries (D-Bus inside SDL, the Mesa driver,
# unloaded at exit) leave allocations behind that are not ours; the headless tests
# check the program's own objects for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

start=$(date +%s%N)
"$program" 2>"$work/stderr" &
app=$!
pids+=($app)

win=$(wait_window --alive $app 100 --name '^Tarnwick') || {
  kill -0 $app 2>/dev/null || fail "program ended early: $(cat "$work/stderr")"
  fail "no window appeared"
}
shown=$(date +%s%N)
title=$(xdotool getwindowname "$win")
[ "$title" = "Tarnwick" ] || fail "window title is '$title'"
echo "window shown after $(( (shown - start) / 1000000 )) ms"
# The window carries its own icon (the built-in one, 64 × 64) for title bar and task switcher.
if command -v xprop >/dev/null; then
  # xprop draws the icon's pixels after a line that gives its size.
  icon=$(xprop -id "$win" _NET_WM_ICON 2>/dev/null | grep -o -m1 'Icon ([0-9]* x [0-9]*)')
  [ "$icon" = "Icon (64 x 64)" ] || fail "the window has no icon of its own: '$icon'"
  echo "window icon: 64 × 64"
else
  echo "window icon: skipped: needs xprop"
fi

# Let the first frames settle, then take the picture.
sleep 1.5
shot="$build/ui-window.png"
import -window root "$shot" || fail "screenshot failed"
echo "screenshot: $shot"

# Files dragged over the window: the hint covers it until the drag leaves.
if [ -n "$xdnd" ]; then
  eval "$(xdotool getwindowgeometry --shell "$win")"
  shotWindow() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" </dev/null; }
  shotWindow "$work/before-drag.png" || fail "screenshot failed"
  "$xdnd" "$win" 2 &
  drag=$!
  sleep 1
  shotWindow "$build/ui-drop.png" || fail "screenshot failed"
  wait "$drag" || fail "xdnd_probe"
  sleep 1
  shotWindow "$work/after-drag.png" || fail "screenshot failed"
  # Pixels that differ (the search spinner turns on its own: a few hundred at most).
  differ() { compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1 | cut -d. -f1; }
  during=$(differ "$work/before-drag.png" "$build/ui-drop.png")
  after=$(differ "$work/before-drag.png" "$work/after-drag.png")
  echo "drop hint: $during pixels changed while dragged over, $after after the drag left"
  [ "$during" -gt 20000 ] 2>/dev/null || fail "no drop hint while files were dragged over the window"
  [ "$after" -lt 5000 ] 2>/dev/null || fail "the drop hint stayed after the drag left"
  echo "screenshot: $build/ui-drop.png"
  # A drag source that is gone before the window answers it (it crashed, or it closed
  # its window at once) must not end the program.
  "$xdnd" "$win" 0 vanish || fail "xdnd_probe"
  sleep 1
  kill -0 $app 2>/dev/null || fail "the program ended when a drag source went away: $(tail -3 "$work/stderr")"
  "$xdnd" "$win" 0 || fail "xdnd_probe"  # a drag that enters and leaves takes the hint away
else
  echo "skipped: the drop hint (no xdnd_probe given)"
fi

# A second start hands a file over and ends with 0 within a second or so.
echo "hallo" >"$work/bericht.txt"
t0=$(date +%s%N)
timeout 5 "$program" "$work/bericht.txt" || fail "second start did not exit 0"
t1=$(date +%s%N)
echo "hand-over took $(( (t1 - t0) / 1000000 )) ms"
sleep 0.5
import -window root "$build/ui-window-handover.png" || fail "screenshot failed"
# The send panel (right column, below its heading) must show the file now.
eval "$(xdotool getwindowgeometry --shell "$win")"
region="560x70+$((X + 445))+$((Y + 100))"
convert "$shot" -crop "$region" "$work/before.png"
convert "$build/ui-window-handover.png" -crop "$region" "$work/after.png"
changed=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1)
echo "send panel pixels changed by the hand-over: ${changed%% *}"
[ "${changed%% *}" -gt 100 ] 2>/dev/null || fail "the send panel did not change after the hand-over ($changed)"

# Closing ends the program with 0.
kill -TERM $app
status=0
for _ in $(seq 100); do
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
kill -0 $app 2>/dev/null && fail "program still runs 10 s after SIGTERM"
wait $app
status=$?
[ $status -eq 0 ] || fail "exit status $status: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "unexpected output on standard error: $(cat "$work/stderr")"
echo "ok"
