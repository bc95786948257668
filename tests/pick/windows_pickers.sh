#!/usr/bin/env bash
# The Windows pickers under Wine, used as a person would: the file dialog takes two files
# typed into it from a folder whose name is outside any ANSI code page; Escape cancels;
# the folder dialog answers with a folder; explorer.exe opens the folder of a file.
#   windows_pickers.sh PICK_PROBE.exe
# Run by the Windows build's ctest inside tools/windows-test.sh (Wine and Xvfb there).
set -uo pipefail
probe=$(realpath "$1")
source "$(dirname "$0")/../support/xvfb.sh"
skip() { echo "[  SKIPPED ] skipped: $1"; exit 0; }
[ -n "${DISPLAY:-}" ] || skip "no X display (tools/windows-test.sh starts Xvfb)"
for tool in wine winepath xdotool; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-pick-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # what, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
win() { winepath -w "$1" 2>/dev/null; }

# Waits for a visible window whose name matches, prints its id.
window() { wait_window 300 --name "$1"; }

# Starts the probe, waits for its dialog, gives it the keys, waits for the answer.
answer() {  # out, window name, keys (xdotool commands, one per line), probe args...
  local out=$1 name=$2 keys=$3; shift 3
  rm -f "$out"
  wine "$probe" "$@" </dev/null >/dev/null 2>&1 &
  local pid=$! w
  if ! w=$(window "$name"); then
    echo "no window \"$name\" appeared"
    kill "$pid" 2>/dev/null
    return
  fi
  sleep 1  # the dialog fills its lists after it shows
  xdotool windowfocus --sync "$w" 2>/dev/null
  while read -r line; do eval "xdotool $line"; sleep 0.3; done <<<"$keys"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

folder="$work/Grüße 東京"
mkdir -p "$folder"
echo eins >"$folder/eins.txt"
echo zwei >"$folder/zwei €.txt"

# Two files typed by name: both paths come back as the system spells them.
typed=$'type --delay 30 \'"eins.txt" "zwei €.txt"\'\nkey Return'
answer "$work/files" 'Dateien wählen' "$typed" files "$(win "$folder")" "$(win "$work/files")"
# The first dialog of a new Wine prefix now and then takes its focus only after the keys
# went by (seen once in a fresh run): the probe then ends with nothing. Once more.
[ -s "$work/files" ] || answer "$work/files" 'Dateien wählen' "$typed" files "$(win "$folder")" "$(win "$work/files")"
printf '%s\n%s\n' "$(win "$folder/eins.txt")" "$(win "$folder/zwei €.txt")" >"$work/files.want"
echo "file dialog answered:"; cat "$work/files" 2>/dev/null
check "the file dialog gives both files" cmp -s "$work/files" "$work/files.want"

answer "$work/files-cancel" 'Dateien wählen' 'key Escape' files "$(win "$folder")" "$(win "$work/files-cancel")"
check "Escape cancels the file dialog" grep -qx 'fehler abgebrochen' "$work/files-cancel"

# The folder dialog starts on the desktop; Return takes it.
answer "$work/folder" 'Browse for Folder|Ordner' 'key Return' folder "$(win "$work/folder")"
chosen=$(head -n1 "$work/folder" 2>/dev/null)
echo "folder dialog answered: $chosen"
check "the folder dialog gives an existing folder" test -d "$(winepath -u "$chosen" 2>/dev/null)"
answer "$work/folder-cancel" 'Browse for Folder|Ordner' 'key Escape' folder "$(win "$work/folder-cancel")"
check "Escape cancels the folder dialog" grep -qx 'fehler abgebrochen' "$work/folder-cancel"

# Showing a file opens its folder in explorer.exe.
wine "$probe" open "$(win "$folder/zwei €.txt")" </dev/null >/dev/null 2>&1
shown=$(window '^Grüße 東京$')
check "explorer.exe shows the file's folder" test -n "$shown"
if [ -n "$shown" ]; then
  xdotool windowfocus --sync "$shown" 2>/dev/null
  xdotool key alt+F4
fi
exit "$failed"
