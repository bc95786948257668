#!/usr/bin/env bash
# The Windows program opens its window under Wine and Xvfb: fails unless a window titled
# "Tarnwick" shows within a minute; writes a picture of it as ui-windows.png into
# TARNWICK_SCREENSHOT_DIR (default: the program's folder). Run by the Windows build's
# ctest (tools/windows-test.sh sets up Wine). With WINDOW_PROBE.exe (tests/entry), also:
# a second start handing over a file brings the minimised window back; and with
# TARNWICK_LINUX_SENDER (the Linux build's bench/trusted_sender), a file that a trusted
# device sends to the minimised window gives a notification (the icon in the
# notification area comes with it).
#   windows-window.sh PROGRAM.exe [WINDOW_PROBE.exe]
set -uo pipefail
program=$(realpath "$1")
probe=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")/.." && pwd)
out=${TARNWICK_SCREENSHOT_DIR:-$(dirname "$program")}
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool import wine; do
  command -v "$tool" >/dev/null 2>&1 || { echo "[  SKIPPED ] skipped: $tool is not installed"; exit 0; }
done
source "$here/tests/support/work.sh"
source "$here/tests/support/xvfb.sh"
make_work wine
# Wine's desktop takes the display it started with: windows-test.sh starts the X
# server before Wine and passes it on; alone, this script starts its own.
[ -n "${DISPLAY:-}" ] || start_xvfb "$work" 1280x800x24 -br
# The user's alone, as the program wants its data folder (Wine reads the mode as the access list).
mkdir -m 700 "$work/data"
sender=${TARNWICK_LINUX_SENDER:-}
if [ -n "$probe" ] && [ -x "$sender" ]; then
  mkdir -m 700 "$work/friend" "$work/in"
  friendFp=$("$sender" "$work/friend")
  progFp=$("$sender" "$work/data")  # the program's identity, made as the program makes it
  printf '{"name":"Ziel","save_dir":"%s","hidden":false,"trusted":{"%s":"Vertrautes Gerät"},"auto_update":false}\n' \
    "$(winepath -w "$work/in" 2>/dev/null | sed 's/\\/\\\\/g')" "$friendFp" >"$work/data/settings.json"
fi

export TARNWICK_PORT=$(( 20000 + RANDOM % 20000 )) TARNWICK_DATA
TARNWICK_DATA=$(winepath -w "$work/data" 2>/dev/null)
wine "$program" >"$work/program.log" 2>&1 &
pids+=($!)
if ! win=$(wait_window 600 --name '^Tarnwick'); then
  echo "no window titled Tarnwick appeared within 60 s; the program wrote:"
  cat "$work/program.log"
  exit 1
fi
echo "window: $(xdotool getwindowname "$win")"
sleep 2
mkdir -p "$out"
import -window root "$out/ui-windows.png" && echo "picture: $out/ui-windows.png"
[ -n "$probe" ] || exit 0

# Minimised, then a second start hands over a file: the window comes back.
title=$(xdotool getwindowname "$win")
wine "$probe" minimize "$title" </dev/null >/dev/null 2>&1
state() { wine "$probe" state "$title" </dev/null 2>/dev/null | tr -d '\r'; }
for _ in $(seq 50); do [ "$(state)" = minimized ] && break; sleep 0.1; done
if [ "$(state)" != minimized ]; then
  echo "FAILED: the window could not be minimised (state: $(state))"
  exit 1
fi
if [ -n "$sender" ] && [ -x "$sender" ]; then
  echo Urlaub >"$work/bild.jpg"
  echo "$work/bild.jpg" | "$sender" "$work/friend" $((TARNWICK_PORT + 7)) "127.0.0.1:$TARNWICK_PORT" "$progFp" \
    >"$work/sender.out" 2>&1
  tray=none
  for _ in $(seq 100); do
    tray=$(wine "$probe" tray - </dev/null 2>/dev/null | tr -d '\r')
    [ "$tray" = icon ] && break
    sleep 0.1
  done
  if [ "$tray" != icon ]; then
    echo "FAILED: a trusted device's file to the minimised window gave no notification (sender: $(cat "$work/sender.out"))"
    exit 1
  fi
  echo "ok: a file to the minimised window notifies (icon in the notification area; sender: $(cat "$work/sender.out"))"
  import -window root "$out/ui-windows-notified.png" && echo "picture: $out/ui-windows-notified.png"
else
  echo "notification: skipped: TARNWICK_LINUX_SENDER does not name the Linux trusted_sender (make test-windows sets it)"
fi
echo Bericht >"$work/Bericht.txt"
wine "$program" "$(winepath -w "$work/Bericht.txt" 2>/dev/null)" >"$work/second.log" 2>&1 </dev/null
for _ in $(seq 100); do [ "$(state)" = normal ] && break; sleep 0.1; done
if [ "$(state)" != normal ]; then
  echo "FAILED: after the hand-over the window stayed $(state)"
  exit 1
fi
echo "ok: a hand-over brings the minimised window back"
exit 0
