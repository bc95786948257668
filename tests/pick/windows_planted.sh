#!/usr/bin/env bash
# Files a peer could place beside the program (the archive unpacked in Downloads is also
# the save folder) never run: DLLs named after system ones and an explorer.exe.
#   windows_planted.sh PROBE.exe PLAIN_PROBE.exe PLANTED_DIR TARNWICK.exe
# PLANTED_DIR holds marker DLLs and a marker explorer.exe (tests/pick/planted_marker.cpp);
# each leaves "<name>.ran" when it is loaded or started. The control, PLAIN_PROBE.exe
# (built without the protection), must leave every marker, or this test could not see one.
# Run by the Windows build's ctest inside tools/windows-test.sh (Wine and Xvfb there).
set -uo pipefail
probe=$(realpath "$1") plain=$(realpath "$2") planted=$(realpath "$3") program=$(realpath "$4")
source "$(dirname "$0")/../support/xvfb.sh"
skip() { echo "[  SKIPPED ] skipped: $1"; exit 0; }
[ -n "${DISPLAY:-}" ] || skip "no X display (tools/windows-test.sh starts Xvfb)"
for tool in wine winepath xdotool x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-planted-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # what, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
win() { winepath -w "$1" 2>/dev/null; }

dlls="version winmm iphlpapi secur32 crypt32 bcrypt"
# The folder holds the program and what was received; a comma and a blank in its name,
# which the explorer must get as one path.
app="$work/Empfang 2024,Mai"
mkdir -p "$app" "$work/ran"
cp "$probe" "$app/planted_probe.exe"
cp "$plain" "$app/planted_probe_plain.exe"
for d in $dlls; do cp "$planted/$d.dll" "$app/"; done
cp "$planted/explorer.exe" "$app/"
echo Bericht >"$app/Bericht.txt"
export TARNWICK_MARKER_DIR
TARNWICK_MARKER_DIR=$(win "$work/ran")
# Wine prefers a DLL found on the search path to its own for these.
overrides=$WINEDLLOVERRIDES
prefer() { export WINEDLLOVERRIDES="${overrides:+$overrides;}${1// /,}=n,b"; }
prefer "$dlls"

# Wine names a marker after the module as the program asked for it ("IPHLPAPI.DLL"): case
# does not count.
ran() { ls "$work/ran" | tr 'A-Z' 'a-z' | sort | tr '\n' ' '; }
# Closes the explorer windows showing the folder (name as Wine's explorer titles it).
close_explorer() {
  local w
  w=$(wait_window 60 --name '^Empfang 2024,Mai$') || return 1
  xdotool windowfocus --sync "$w" 2>/dev/null
  xdotool key alt+F4
  return 0
}

# The control: without the protection every planted file runs.
# Output to files: an explorer started by the probe would hold a pipe open.
(cd "$work" && wine "$app/planted_probe_plain.exe" "$(win "$app/Bericht.txt")" </dev/null >"$work/plain.out" 2>&1)
sleep 2
want=""
for d in $dlls; do want+="$d.dll.ran "; done
want=$(echo "$want explorer.exe.ran" | tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
echo "control run left: $(ran)"
check "the control loads every planted DLL and starts the planted explorer.exe" test "$(ran)" = "$want"
rm -f "$work/ran"/*

# The probe starts as the program does: nothing planted runs, and the system's DLLs answer.
# Except version.dll under Wine: Wine's own user32 imports it (Windows' does not, and there
# user32 is a KnownDLL whose imports come from System32), so the loader would take a planted
# one before any code of ours runs. The program's own use of it is delay-loaded like the
# others here, and the import table is checked below.
prefer "${dlls/version /}"
(cd "$work" && wine "$app/planted_probe.exe" "$(win "$app/Bericht.txt")" </dev/null >"$work/probe.out" 2>&1)
out=$(tr -d '\r' <"$work/probe.out")
echo "probe: $out"
shown=0
close_explorer && shown=1
echo "protected run left: $(ran)"
check "no planted DLL or explorer.exe runs" test -z "$(ran)"
check "the system's DLLs answered" grep -Eq '^version [1-9][0-9]* winmm 1 iphlpapi 0 secur32 1 crypt32 1 bcrypt 0' <<<"$out"
check "the explorer shows the folder whose name has a comma and a blank" test "$shown" = 1

# The program itself imports only KnownDLLs at start; the rest is delay-loaded.
known='^(advapi32|clbcatq|combase|comdlg32|coml2|difxapi|gdi32|gdiplus|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|shlwapi|user32|wldap32|ws2_32)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
echo "Tarnwick.exe imports at start: $(echo $imports)"
others=$(grep -Ev "$known" <<<"$imports")
check "Tarnwick.exe imports nothing but KnownDLLs at start" test -z "$others"
[ -z "$others" ] || echo "not KnownDLLs: $(echo $others)"
exit "$failed"
