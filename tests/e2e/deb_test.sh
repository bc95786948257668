#!/usr/bin/env bash
# The Debian package on this machine: installs with dpkg, `tarnwick` starts under Xvfb in
# a private network namespace and keeps its data in the user's configuration folder (never
# beside /usr/bin/tarnwick), keeps the "auto_update" key it does not use, and the package
# removes cleanly while the user's data folder stays. Needs root (dpkg).
#
# Usage: deb_test.sh dist/tarnwick_<version>_amd64.deb   (SHOT=file.png keeps a picture of
# the installed program's settings dialog)
set -uo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for dpkg"; exit 77; }
for tool in dpkg Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped: tarnwick is installed on this machine already"; exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-deb-XXXXXX")
cleanup() {
  dpkg -r tarnwick >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
for f in /usr/bin/tarnwick /usr/share/applications/tarnwick.desktop /usr/share/man/man1/tarnwick.1.gz \
         /usr/share/man/de/man1/tarnwick.1.gz /usr/share/lintian/overrides/tarnwick \
         /usr/share/icons/hicolor/256x256/apps/tarnwick.png /usr/share/icons/hicolor/48x48/apps/tarnwick.png \
         /usr/share/doc/tarnwick/copyright; do
  [ -f "$f" ] || fail "$f not installed"
done
[ "$(command -v tarnwick)" = /usr/bin/tarnwick ] || fail "tarnwick is not on the PATH"
for page in man1 de/man1; do
  man -l /usr/share/man/$page/tarnwick.1.gz 2>/dev/null | grep -q "TARNWICK_PORT" || fail "manual page $page unreadable"
done
zcat /usr/share/man/man1/tarnwick.1.gz | grep -q '^\.TH TARNWICK 1 "[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]"' || fail "the manual page has no date"
! grep -q '^MimeType=' /usr/share/applications/tarnwick.desktop || fail "the desktop entry claims file types"
dpkg-query -W -f='${Recommends}' tarnwick | grep -q 'xdg-desktop-portal-gtk | zenity | kdialog' || fail "no file dialog recommended"

# A user with automatic updates switched on in an earlier portable copy.
home=$work/home
mkdir -p "$home/.config/Tarnwick"
printf '{\n  "auto_update": true\n}' >"$home/.config/Tarnwick/settings.json"

cat >"$work/run.sh" <<'EOF'
set -u
work=$1
source "$2/tests/support/xvfb.sh"
pids=()
start_xvfb "$work" 1280x800x24
xvfb=${pids[0]}
HOME="$work/home" XDG_CONFIG_HOME= tarnwick 2>"$work/stderr" &
app=$!
win=$(wait_window 100 --name '^Tarnwick') || win=""
rc=0
if [ -n "$win" ]; then
  sleep 4  # past the start delay of the update check, which a packaged build skips
  # The settings dialog (its button sits at the header's right end), for a person to see
  # that it has no automatic-update row.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + WIDTH - 70)) $((Y + 33)) click 1
  sleep 1
  import -window root "$work/shot.png"
else
  echo "no window" >&2; rc=1
fi
kill -TERM $app; wait $app || rc=1
kill $xvfb; wait $xvfb 2>/dev/null
exit $rc
EOF
bash "$here/tools/netns-run.sh" bash "$work/run.sh" "$work" "$here" || fail "the installed program did not run: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "output on standard error: $(cat "$work/stderr")"
[ -f "$home/.config/Tarnwick/identity.pem" ] || fail "no identity in the configuration folder"
grep -q '"auto_update": true' "$home/.config/Tarnwick/settings.json" || fail "the auto_update key was lost"
[ ! -e /usr/bin/Tarnwick-Daten ] || fail "a data folder appeared beside /usr/bin/tarnwick"
cp "$work/shot.png" "${SHOT:-/dev/null}" 2>/dev/null

dpkg -r tarnwick >"$work/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg.log")"
[ ! -e /usr/bin/tarnwick ] || fail "/usr/bin/tarnwick left after removal"
[ ! -e /usr/share/applications/tarnwick.desktop ] || fail "desktop entry left after removal"
[ -f "$home/.config/Tarnwick/settings.json" ] && [ -f "$home/.config/Tarnwick/identity.pem" ] ||
  fail "removal touched the user's data folder"
echo "ok"
