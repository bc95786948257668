#!/usr/bin/env bash
# Pictures of the real window under Xvfb for a person to look at: two copies on
# loopback, one sends files and then a text of many lines to the other; the
# receiver's offer dialogs, the transfer afterwards, the received text and the
# settings dialog; a folder sent to two devices selected together, one accepting and
# one declining.
# Usage: bash tools/screenshots.sh build/Tarnwick <output folder>
set -uo pipefail
program=$(realpath "$1")
out=$(realpath "$2")
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
source "$here/tests/support/work.sh"
source "$here/tests/support/xvfb.sh"
make_work shots
start_xvfb "$work" 2200x760x24 -br
export HOME="$work/home"
mkdir -p "$HOME"

portA=$(( 20000 + RANDOM % 20000 ))
portB=$(( 40000 + RANDOM % 20000 ))
head -c 3000000 /dev/urandom >"$work/Urlaubsfotos.zip"
echo "Protokoll" >"$work/Protokoll.txt"

# The first Tarnwick window not in the list given.
newWindow() {
  local w
  w=$(wait_window --not "${1:-none}" 200 --name '^Tarnwick') || return 0
  sleep 1
  echo "$w"
}

# A receives (left), B sends (right).
TARNWICK_PORT=$portA TARNWICK_DATA="$work/a" "$program" &
pids+=($!)
winA=$(newWindow)
xdotool windowmove "$winA" 0 0
TARNWICK_PORT=$portB TARNWICK_DATA="$work/b" "$program" "$work/Urlaubsfotos.zip" "$work/Protokoll.txt" &
pids+=($!)
winB=$(newWindow "$winA")
xdotool windowmove "$winB" 1100 0
sleep 0.5

# B adds A by address (the field at the bottom of the devices panel), then sends.
xdotool mousemove $((1100 + 160)) 631 click 1
sleep 0.3
xdotool type --delay 15 "127.0.0.1:$portA"
xdotool key Return
sleep 2
import -window root "$out/ui-send-ready.png"
# The send button spans the right column under the text field.
xdotool mousemove $((1100 + 700)) 280 click 1
sleep 2
import -window root "$out/ui-offer.png"
# A accepts with the primary button at the right end of the dialog.
xdotool mousemove 730 440
sleep 0.5
xdotool mousedown 1
sleep 0.2
xdotool mouseup 1
sleep 3
import -window root "$out/ui-transfer-done.png"
# B sends a text alone, of many lines: the text field, then the send button below it
# (the field has grown to its largest height). Line by line: a typed line break is
# not the Return key.
xdotool mousemove $((1100 + 700)) 175 click 1
sleep 0.3
xdotool type --delay 12 "Die Fotos vom Wochenende: https://example.org/fotos"
for i in $(seq 1 22); do
  xdotool key Return
  xdotool type --delay 12 "Foto $i"
done
sleep 8  # the window takes one typed key per frame
xdotool mousemove $((1100 + 700)) 292 click 1
sleep 3
import -window root "$out/ui-offer-text.png"
xdotool mousemove 733 572 click 1
sleep 2
import -window root "$out/ui-text.png"
# Close the text (the secondary button left of "Kopieren"), open A's settings.
eval "$(xdotool getwindowgeometry --shell "$winA")"
xdotool mousemove 647 537 click 1
sleep 1
xdotool mousemove 970 32 click 1
sleep 1.5
import -window root "$out/ui-settings.png"
# A new device name and Enter: the dialog says it is saved, beside "Fertig".
xdotool windowfocus --sync "$winA"
xdotool mousemove 700 237 click 1
sleep 0.3
xdotool key End
xdotool type --delay 15 " Arbeit"
xdotool key Return
sleep 1
import -window root "$out/ui-settings-saved.png"
# Close the settings. In B, Tab three times puts the keyboard's focus on A's card.
xdotool key Escape
sleep 0.5
xdotool mousemove 1000 740 windowfocus --sync "$winB"
for _ in 1 2 3; do
  xdotool key Tab
  sleep 0.3
done
sleep 0.5
import -window "$winB" "$out/ui-focus.png"
# A adds devices named in Greek, Cyrillic, Chinese and with
# symbols, by address (their names come from their settings).
# Keys go to the focused window, and without a window manager a window keeps the
# focus it took when it opened: give it to A.
xdotool windowfocus --sync "$winA"
xdotool key Escape
sleep 0.5
# They run on a screen of their own, so their windows do not cover A's.
main=$DISPLAY
start_xvfb "$work/x-names" 1200x760x24 -br
namesDisplay=$DISPLAY
export DISPLAY=$main
n=0
for name in "Ελένη Παπαδοπούλου" "Дмитрий Иванов" "东京办公室电脑" "Sonne ☀ Stern ★ ✓"; do
  n=$((n + 1))
  port=$(( portB + 2 * n ))  # each copy also listens on its port + 1 for hand-overs
  mkdir -p "$work/n$n"
  printf '{"name":"%s"}' "$name" >"$work/n$n/settings.json"
  DISPLAY=$namesDisplay TARNWICK_PORT=$port TARNWICK_DATA="$work/n$n" "$program" &
  pids+=($!)
  for _ in $(seq 100); do ss -ltn | grep -q ":$port " && break; sleep 0.1; done
  xdotool mousemove 160 631 click 1
  sleep 0.3
  xdotool type --delay 15 "127.0.0.1:$port"
  xdotool key Return
  sleep 1.5
done
sleep 2
import -window "$winA" "$out/ui-names.png"

# Scale from the desktop's setting: the same window with Xft.dpi 96 and 192, each
# on a screen of its own.
for dpi in 96 192; do
  start_xvfb "$work/x-$dpi" 2400x1600x24 -br
  display=$DISPLAY
  export DISPLAY=$main
  echo "Xft.dpi: $dpi" | DISPLAY=$display xrdb -merge
  DISPLAY=$display TARNWICK_PORT=$(( portB + 10 + dpi )) TARNWICK_DATA="$work/s$dpi" "$program" &
  pids+=($!)
  sleep 3
  DISPLAY=$display import -window root "$out/ui-scale-$((dpi / 96)).png"
done

# Every script at scale 1 and 2: a window named in Hebrew with files named in Arabic,
# Devanagari, Thai and with emoji, which adds devices named in those scripts.
scripts=("המחשב של דנה" "حاسوب سارة" "Bericht für أحمد العلي" "प्रिया का क्षेत्र" "คอมพิวเตอร์ของสมชาย"
         "Annas 📱 Handy 🎉" "Gerät im Büro")
mkdir -p "$work/files"
for f in "Bericht für أحمد العلي.pdf" "प्रिया की तस्वीरें.zip" "รูปภาพของสมชาย.jpg" "Urlaub 🏖️ 2026.zip" "מסמך חשוב.txt"; do
  echo x >"$work/files/$f"
done
n=10
for name in "${scripts[@]}"; do
  n=$((n + 1))
  mkdir -p "$work/n$n"
  printf '{"name":"%s"}' "$name" >"$work/n$n/settings.json"
  DISPLAY=$namesDisplay TARNWICK_PORT=$(( portB + 2 * n )) TARNWICK_DATA="$work/n$n" "$program" &
  pids+=($!)
done
for dpi in 96 192; do
  exec 6>"$work/displayfd-scripts-$dpi"
  Xvfb -displayfd 6 -screen 0 2400x1600x24 -br -noreset -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/displayfd-scripts-$dpi" ] && break; sleep 0.1; done
  display=":$(head -n1 "$work/displayfd-scripts-$dpi")"
  echo "Xft.dpi: $dpi" | DISPLAY=$display xrdb -merge
  mkdir -p "$work/scripts$dpi"
  printf '{"name":"%s"}' "המחשב של דנה 💻" >"$work/scripts$dpi/settings.json"
  DISPLAY=$display TARNWICK_PORT=$(( portB + 100 + dpi )) TARNWICK_DATA="$work/scripts$dpi" "$program" \
    "$work/files/"* &
  pids+=($!)
  win=$(DISPLAY=$display newWindow)
  DISPLAY=$display xdotool windowmove "$win" 0 0
  sleep 1
  k=$((dpi / 96))
  for n in $(seq 11 $((10 + ${#scripts[@]}))); do
    DISPLAY=$display xdotool mousemove $((160 * k)) $((631 * k)) click 1
    sleep 0.3
    DISPLAY=$display xdotool type --delay 15 "127.0.0.1:$(( portB + 2 * n ))"
    DISPLAY=$display xdotool key Return
    sleep 1.2
  done
  sleep 2
  DISPLAY=$display import -window "$win" "$out/ui-scripts-$k.png"
done
# A folder with nested and empty folders and a file, sent to two devices selected
# together (a click, then Ctrl+click): the send list and both cards, the question on
# both, then Anna accepts and Bernd declines. The sender on a screen of its own, the two
# receivers side by side on another.
start_xvfb "$work/x-folders" 1100x760x24 -br
folders=$DISPLAY
start_xvfb "$work/x-folders-recv" 2200x760x24 -br
receivers=$DISPLAY
export DISPLAY=$main
mkdir -p "$work/Fotos/2024/Mai" "$work/Fotos/2025" "$work/Fotos/leer"
for i in $(seq 1 40); do head -c 20000 /dev/urandom >"$work/Fotos/2024/Mai/bild$i.jpg"; done
for i in $(seq 1 12); do head -c 50000 /dev/urandom >"$work/Fotos/2025/Übersicht $i.png"; done
n=30
recvWins=()
for name in Anna Bernd; do
  n=$((n + 1))
  mkdir -p "$work/n$n"
  printf '{"name":"%s"}' "$name" >"$work/n$n/settings.json"
  DISPLAY=$receivers TARNWICK_PORT=$(( portB + 2 * n )) TARNWICK_DATA="$work/n$n" "$program" &
  pids+=($!)
  for _ in $(seq 100); do ss -ltn | grep -q ":$(( portB + 2 * n )) " && break; sleep 0.1; done
  w=$(DISPLAY=$receivers newWindow "${recvWins[0]:-none}")
  DISPLAY=$receivers xdotool windowmove "$w" $(( ${#recvWins[@]} * 1100 )) 0
  recvWins+=("$w")
done
mkdir -p "$work/n40"
printf '{"name":"%s"}' "Carla" >"$work/n40/settings.json"
DISPLAY=$folders TARNWICK_PORT=$(( portB + 80 )) TARNWICK_DATA="$work/n40" "$program" "$work/Fotos" \
  "$work/Protokoll.txt" &
pids+=($!)
winF=$(DISPLAY=$folders newWindow)
DISPLAY=$folders xdotool windowmove "$winF" 0 0
for n in 31 32; do
  DISPLAY=$folders xdotool mousemove 160 631 click 1
  sleep 0.3
  DISPLAY=$folders xdotool type --delay 15 "127.0.0.1:$(( portB + 2 * n ))"
  DISPLAY=$folders xdotool key Return
  sleep 1.5
done
# The probe selected Bernd, the last one added; Ctrl+click on Anna's card adds her.
DISPLAY=$folders xdotool mousemove 200 155 keydown ctrl click 1 keyup ctrl
sleep 1
DISPLAY=$folders import -window root "$out/ui-several-selected.png"
DISPLAY=$folders xdotool mousemove 725 290 click 1
sleep 2.5
DISPLAY=$receivers import -window root "$out/ui-offer-folder.png"
# "Annehmen" in Anna's dialog, "Ablehnen" in Bernd's.
for at in 732 1738; do
  DISPLAY=$receivers xdotool mousemove "$at" 446
  sleep 0.3
  DISPLAY=$receivers xdotool mousedown 1
  sleep 0.2
  DISPLAY=$receivers xdotool mouseup 1
done
sleep 3
DISPLAY=$folders import -window root "$out/ui-folder-rows.png"
DISPLAY=$receivers import -window root "$out/ui-folder-received.png"

echo "screenshots in $out: ui-send-ready.png ui-offer.png ui-transfer-done.png ui-offer-text.png ui-text.png" \
  "ui-settings.png ui-settings-saved.png ui-focus.png ui-names.png ui-scale-1.png ui-scale-2.png ui-scripts-1.png" \
  "ui-scripts-2.png ui-several-selected.png ui-offer-folder.png ui-folder-rows.png ui-folder-received.png"
