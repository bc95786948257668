#!/usr/bin/env bash
# The real program under Xvfb on a private session bus, with its window unmapped (what
# minimising amounts to without a window manager): files from a trusted device and an
# offer that asks each reach the notification service once and at once, while nothing
# is drawn; a hand-over (a second start with a file) shows the window again, and no
# notice goes out a second time when it does.
# Usage: attention_test.sh <Tarnwick> <trusted_sender>
set -uo pipefail
program=$1
sender=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool dbus-daemon dbus-monitor; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

source "$here/tests/support/work.sh"
make_work attention
fail() {
  echo "FAIL: $*" >&2
  echo "--- notifications seen:" >&2
  grep -A6 'member=Notify' "$work/monitor" >&2
  exit 1
}

source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 1280x800x24
export HOME="$work/home"
mkdir -p "$HOME" "$work/in"
mkdir -m 700 "$work/data" "$work/friend" "$work/stranger"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# A session bus of our own; the monitor writes down every Notify call on it. No
# notification service runs, so each call gets an error, which the program ignores.
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>"$work/bus.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
[ -s "$work/bus" ] || fail "dbus-daemon did not start: $(cat "$work/bus.err")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$work/monitor" 2>&1 &
pids+=($!)
sleep 0.5
notices() { grep -c 'member=Notify' "$work/monitor"; }
# waitNotice TEXT: up to 10 s until a Notify call carries TEXT.
waitNotice() {
  for _ in $(seq 100); do
    grep -qF "string \"$1\"" "$work/monitor" && return 0
    sleep 0.1
  done
  return 1
}

port=$(free_port)
[ -n "$port" ] || fail "no free port"
friendFp=$("$sender" "$work/friend")
"$sender" "$work/stranger" >/dev/null
progFp=$("$sender" "$work/data")  # the program's identity, made as the program makes it
printf '{"name":"Ziel","save_dir":"%s","hidden":false,"trusted":{"%s":"Vertrautes Gerät"},"auto_update":false}\n' \
  "$work/in" "$friendFp" >"$work/data/settings.json"
chmod 600 "$work/data/settings.json"
echo "Urlaub" >"$work/bild.jpg"
echo "zwei" >"$work/zwei.txt"

TARNWICK_PORT=$port TARNWICK_DATA="$work/data" "$program" 2>"$work/stderr" &
app=$!
pids+=($app)
win=$(wait_window --alive $app 100 --name '^Tarnwick') || {
  kill -0 $app 2>/dev/null || fail "program ended early: $(cat "$work/stderr")"
  fail "no window appeared"
}
wait_listening $app "$port"
sleep 1
xdotool windowunmap "$win"
sleep 1
[ -z "$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null)" ] || fail "the window is still mapped"

# startSender NAME PORT: a sending device on PORT whose lines on fd 7 (friend) or 8
# (stranger) name the files it sends to the program.
mkfifo "$work/friend.fifo" "$work/stranger.fifo"
"$sender" "$work/friend" "$(free_port)" "127.0.0.1:$port" "$progFp" <"$work/friend.fifo" >"$work/friend.out" \
  2>"$work/friend.err" &
pids+=($!)
exec 7>"$work/friend.fifo"
"$sender" "$work/stranger" "$(free_port)" "127.0.0.1:$port" "$progFp" <"$work/stranger.fifo" \
  >"$work/stranger.out" 2>"$work/stranger.err" &
pids+=($!)
exec 8>"$work/stranger.fifo"

# The trusted device's file comes in without a question, and the desktop is told.
echo "$work/bild.jpg" >&7
waitNotice "1 Datei von Vertrautes Gerät" || fail "no notification for a file from a trusted device"
grep -qF 'string "bild.jpg"' "$work/monitor" || fail "the notification does not name the file"
echo "trusted file: notified while the window was unmapped"

# The other device must be asked: the question's notification goes out at once too.
echo "$work/bild.jpg" >&8
waitNotice "Vertrautes Gerät möchte senden" || fail "no notification for a question while the window was unmapped"
echo "question: notified while the window was unmapped"
[ "$(notices)" -eq 2 ] || fail "$(notices) notifications for two arrivals"

# A second start hands a file over: the window shows again.
TARNWICK_PORT=$port TARNWICK_DATA="$work/data" "$program" "$work/zwei.txt" 2>>"$work/stderr" ||
  fail "the hand-over did not end with 0"
shown=""
for _ in $(seq 50); do
  shown=$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | head -n1)
  [ -n "$shown" ] && break
  sleep 0.1
done
[ -n "$shown" ] || fail "the hand-over did not show the unmapped window"
echo "hand-over: the window is shown again"
sleep 2
import -window root "$work/shown.png" 2>/dev/null
[ "$(notices)" -eq 2 ] || fail "notices went out again when the window was shown ($(notices) in all)"
kill -0 $app 2>/dev/null || fail "program ended: $(cat "$work/stderr")"
echo "ok"
