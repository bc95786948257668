#!/usr/bin/env bash
# tools/licenses.sh: each build's notices name what that build holds, carry every licence
# they name (in full in the archives), and a licence without a text stops the script.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ -f /usr/share/common-licenses/Apache-2.0 ] || { echo "skipped: needs /usr/share/common-licenses"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-licenses-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

gen() {  # name, arguments
  local name=$1; shift
  bash "$here/tools/licenses.sh" "$@" >"$work/$name" 2>"$work/$name.err" || fail "licenses.sh $*: $(cat "$work/$name.err")"
}
has() { grep -qxF -- "$2" "$work/$1" || fail "$1 lacks the line '$2'"; }
lacks() { ! grep -qxF -- "$2" "$work/$1" || fail "$1 has the line '$2'"; }

gen deb deb
gen linux linux
gen windows windows
gen both linux windows

# What each build holds.
has deb "Files: linked/libsystemd"
has deb "Files: compiled-in/inter"
lacks deb "Files: linked/mingw-w64"
has linux "fontconfig"
lacks linux "sdbus-c++"  # D-Bus goes through libsystemd, which the system brings
lacks deb "Files: linked/sdbus-c++"
lacks linux "mingw-w64 runtime and winpthreads"
has windows "mingw-w64 runtime and winpthreads"
lacks windows "fontconfig"
lacks windows "sdbus-c++"
has both "fontconfig"
has both "mingw-w64 runtime and winpthreads"

# Every licence named has its text: a paragraph of its own in the Debian file (the common
# ones by path), the whole text in the archives.
for l in $(sed -n 's/^License: //p' "$work/deb" | sed 's/ with [^ ]* exception//; s/ and /\n/g; s/ or /\n/g' | sort -u); do
  [ "$(grep -cxF "License: $l" "$work/deb")" -ge 1 ] || fail "deb: no paragraph for $l"
  awk -v l="License: $l" '$0 == l { getline; if ($0 ~ /^ /) found = 1 } END { exit !found }' "$work/deb" ||
    fail "deb: the paragraph of $l has no text"
done
has deb " On Debian systems the full text is in /usr/share/common-licenses/Apache-2.0."
for f in linux windows both; do
  has $f "Lizenz: Apache-2.0"
  grep -q "Apache License" "$work/$f" || fail "$f: no Apache licence text"
  has $f "Lizenz: Zlib"
done
has linux "Lizenz: GPL-3+"
grep -q "GNU GENERAL PUBLIC LICENSE" "$work/linux" || fail "linux: no GPL text"
lacks linux "Lizenz: LGPL-2.1+"  # nothing under the LGPL is inside the portable program
has windows "Lizenz: ZPL-2.1"

# A licence without a text is an error, not a silent gap.
mkdir -p "$work/tree/tools" "$work/tree/packaging"
cp "$here/tools/licenses.sh" "$work/tree/tools/"
cp -r "$here/packaging/licenses" "$work/tree/packaging/"
printf '\nName: Unknown\nFiles: linked/unknown\nCopyright: nobody\nLicense: No-Such-Licence\nIn: linux\n' \
  >>"$work/tree/packaging/licenses/components"
out=$(bash "$work/tree/tools/licenses.sh" linux 2>&1 >/dev/null) && fail "a licence without text was accepted"
[[ $out == *"no text for licence No-Such-Licence"* ]] || fail "unexpected message: $out"
bash "$work/tree/tools/licenses.sh" windows >/dev/null || fail "a build without that component failed too"
echo "ok"
