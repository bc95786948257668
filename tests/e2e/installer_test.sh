#!/usr/bin/env bash
# The Windows installer under Wine (tools/windows-test.sh --run sets up the prefix, the
# display and the private network namespace): a silent install for the current user
# with its shortcuts and installed-programs entry, the installed program's start (its
# data in %APPDATA%\Tarnwick, none beside it; with --minimized its window minimised),
# and the silent uninstall, which keeps the user's data unless asked to remove it.
#   installer_test.sh SETUP.exe VERSION [WINDOW_PROBE.exe]
set -uo pipefail
setup=$(realpath "$1")
version=$2
probe=${3:+$(realpath "$3")}
here=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${WINEPREFIX:-}" ] || { echo "run through tools/windows-test.sh BUILD --run"; exit 2; }
source "$here/tests/support/work.sh"
make_work installer
fail() { echo "FAIL: $*" >&2; exit 1; }

winenv() { wine cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r'; }
unix() { winepath -u "$1" 2>/dev/null; }
appdata=$(unix "$(winenv APPDATA)")
[ -d "$appdata" ] || fail "no application-data folder in the Wine prefix"
dir=$(unix "$(winenv LOCALAPPDATA)")/Programs/Tarnwick
uninst='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick'
run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
regvalue() { wine reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}'; }
shortcuts=("$appdata/Microsoft/Windows/Start Menu/Programs/Tarnwick.lnk" "$appdata/Microsoft/Windows/SendTo/Tarnwick.lnk")

install() {
  wine "$setup" /S </dev/null >"$work/setup.log" 2>&1 || fail "the silent install ended with $?"
  for f in Tarnwick.exe LIZENZEN.txt Tarnwick-installiert.txt Deinstallieren.exe; do
    [ -f "$dir/$f" ] || fail "$f was not installed in $dir"
  done
  for f in "${shortcuts[@]}"; do [ -f "$f" ] || fail "no shortcut $f"; done
  [ "$(regvalue "$uninst" DisplayVersion)" = "$version" ] || fail "installed programs: version '$(regvalue "$uninst" DisplayVersion)'"
  [ "$(regvalue "$uninst" DisplayName)" = Tarnwick ] || fail "installed programs: no name"
  [[ "$(regvalue "$uninst" DisplayIcon)" == *'\Programs\Tarnwick\Tarnwick.exe,0' ]] || fail "installed programs: icon '$(regvalue "$uninst" DisplayIcon)'"
  [[ "$(regvalue "$uninst" QuietUninstallString)" == *'Deinstallieren.exe" /S' ]] || fail "installed programs: no quiet uninstall"
}

# Waits until the uninstaller (which runs from a copy in the temporary folder) is done.
uninstall() {  # extra arguments
  wine "$dir/Deinstallieren.exe" /S "$@" </dev/null >"$work/uninstall.log" 2>&1 || fail "the uninstaller ended with $?"
  for _ in $(seq 300); do
    [ ! -e "$dir" ] && [ -z "$(regvalue "$uninst" DisplayName)" ] && break
    sleep 0.2
  done
  [ ! -e "$dir" ] || fail "the program folder stayed: $(ls "$dir")"
  [ -z "$(regvalue "$uninst" DisplayName)" ] || fail "the installed-programs entry stayed"
  for f in "${shortcuts[@]}"; do [ ! -e "$f" ] || fail "the shortcut $f stayed"; done
  [ -z "$(regvalue "$run" Tarnwick)" ] || fail "the start at login stayed"
}

install
echo "ok: installed in $dir with Start-menu and Senden-an shortcuts, version $version listed"

# The installed program keeps its data with the user; with --minimized its window opens minimised.
export TARNWICK_PORT=$(( 20000 + RANDOM % 20000 ))
wine "$dir/Tarnwick.exe" --minimized </dev/null >"$work/program.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -f "$appdata/Tarnwick/identity.pem" ] && break; sleep 0.1; done
[ -f "$appdata/Tarnwick/identity.pem" ] || fail "no device key in %APPDATA%\\Tarnwick: $(cat "$work/program.log")"
[ ! -e "$dir/Tarnwick-Daten" ] || fail "the installed copy made a data folder beside itself"
if [ -n "$probe" ]; then
  state=""
  for _ in $(seq 100); do
    state=$(wine "$probe" state Tarnwick </dev/null 2>/dev/null | tr -d '\r')
    [ "$state" = minimized ] && break
    sleep 0.1
  done
  [ "$state" = minimized ] || fail "started with --minimized, the window is '$state'"
  echo "ok: the installed program started minimised"
fi
echo "ok: the installed program keeps its data in %APPDATA%\\Tarnwick"
kill "${pids[@]}" 2>/dev/null
wine taskkill /f /im Tarnwick.exe </dev/null >/dev/null 2>&1
for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
pids=()

# As the settings row would have left it.
wine reg add "$run" /v Tarnwick /d "\"$(winepath -w "$dir/Tarnwick.exe")\" --minimized" /f </dev/null >/dev/null 2>&1
uninstall
[ -f "$appdata/Tarnwick/identity.pem" ] || fail "the uninstaller removed the user's data unasked"
echo "ok: uninstalled; the user's data stayed"

install
uninstall /DATENLOESCHEN
[ ! -e "$appdata/Tarnwick" ] || fail "asked to, the uninstaller left the user's data"
echo "ok: uninstalled with /DATENLOESCHEN; the user's data went too"
