#!/usr/bin/env bash
# The Windows node under Wine and the Linux node, each on its own host of a two-host link
# (a veth pair between this network namespace and a child one), find each other through
# discovery and send each other files, a folder tree and a text. Every file must arrive
# intact; the one whose name Windows forbids arrives under a safe name; each tree (nested
# and empty folders, Unicode names, a few thousand small files) arrives as it was, under
# a new top folder.
#   windows_interop.sh WINDOWS_PEER.exe       (TARNWICK_LINUX_PEER: the Linux interop_peer)
# Run by the Windows build's ctest inside tools/windows-test.sh (Wine prefix and server
# there, in a private network namespace).
set -uo pipefail
winpeer=$(realpath "$1")
linpeer=${TARNWICK_LINUX_PEER:-}
skip() { echo "[  SKIPPED ] skipped: $1"; exit 0; }
[ "${TARNWICK_IN_NETNS:-}" = 1 ] || skip "needs the private network namespace of tools/windows-test.sh"
[ -x "$linpeer" ] || skip "TARNWICK_LINUX_PEER does not name the Linux interop_peer (make test-windows sets it)"
for tool in wine winepath ip nsenter unshare sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-interop-XXXXXX")
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
check() {  # check CONDITION-TEXT COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

# What each side sends: a name Windows forbids and a few MiB from Linux; a name outside
# any ANSI code page and a few MiB from Windows.
mkdir -p "$work"/{lin,win}/ausgang
unsafe='Plan: Q3 "final"?.txt'
wide='Grüße aus Köln – 東京.txt'
printf 'Zeile eins\nZeile zwei\n' >"$work/lin/ausgang/$unsafe"
head -c $((5 * 1024 * 1024 + 123)) /dev/urandom >"$work/lin/ausgang/gross.bin"
printf 'Grüße\r\n' >"$work/win/ausgang/$wide"
head -c $((3 * 1024 * 1024 + 7)) /dev/urandom >"$work/win/ausgang/daten.bin"
# A tree: nested folders, empty ones, Unicode names, many small files (names valid on both).
tree() {  # tree ROOT FILES
  local root=$1 n=$2 i
  mkdir -p "$root/Ärger/日本語 ✓/tief/tiefer" "$root/leer" "$root/auch leer/ganz leer" "$root/Zahlen"
  printf 'oben\n' >"$root/oben.txt"
  printf 'Grüße\n' >"$root/Ärger/日本語 ✓/tief/tiefer/östlich – 東京.txt"
  : >"$root/Ärger/leere Datei"
  head -c $((700 * 1024 + 3)) /dev/urandom >"$root/Ärger/mittel.bin"
  for ((i = 0; i < n; i++)); do
    [ $((i % 250)) = 0 ] && mkdir -p "$root/Zahlen/Teil $((i / 250))"
    printf 'Datei %d\n' "$i" >"$root/Zahlen/Teil $((i / 250))/datei-$i.txt"
  done
}
tree "$work/lin/ausgang/Baum von Linux" 2500
tree "$work/win/ausgang/Baum von Windows" 1500
printf 'Hallo von Linux ✓' >"$work/lin/text.txt"
printf 'Grüße von Windows 東京' >"$work/win/text.txt"

windata=$(winepath -w "$work/win")
linfp=$("$linpeer" fingerprint "$work/lin") || { echo "Linux peer: $linfp"; exit 1; }
winfp=$(wine "$winpeer" fingerprint "$windata" </dev/null 2>/dev/null | tr -d '\r') || { echo "Windows peer: $winfp"; exit 1; }
echo "Linux device $linfp, Windows device $winfp"
[[ $linfp =~ ^[0-9a-f]{64}$ && $winfp =~ ^[0-9a-f]{64}$ ]] || { echo "no fingerprints"; exit 1; }

# The link: 10.231.7.1 (Linux, child namespace) to 10.231.7.2 (Windows, here).
unshare -n sleep 1000 &
holder=$!
sleep 0.2
ip link add tw-win type veth peer name tw-lin || exit 1
ip link set tw-lin netns "$holder"
ip addr add 10.231.7.2/24 dev tw-win
ip link set tw-win up
nsenter -t "$holder" -n sh -c 'ip link set lo up && ip addr add 10.231.7.1/24 dev tw-lin && ip link set tw-lin up'

port=$(( 20000 + RANDOM % 20000 ))
nsenter -t "$holder" -n "$linpeer" run "$work/lin" "$port" "Linux-Rechner" "$winfp" >"$work/lin.log" 2>&1 &
lin=$!
wine "$winpeer" run "$windata" "$port" "Windows-Rechner" "$linfp" </dev/null >"$work/win.log" 2>&1 &
win=$!
wait "$lin"; linrc=$?
wait "$win"; winrc=$?
tr -d '\r' <"$work/win.log" >"$work/win.txt"
echo "--- Linux side (exit $linrc)"; cat "$work/lin.log"
echo "--- Windows side (exit $winrc)"; cat "$work/win.txt"
echo "---"

check "the Linux node ends well" test "$linrc" = 0
check "the Windows node ends well" test "$winrc" = 0
check "Linux hears Windows" grep -q '^heard windows 10.231.7.2:' "$work/lin.log"
check "Windows hears Linux" grep -q '^heard linux 10.231.7.1:' "$work/win.txt"
check "Linux to Windows: sent" grep -q '^sent fertig' "$work/lin.log"
check "Windows to Linux: sent" grep -q '^sent fertig' "$work/win.txt"
check "Windows got the text" grep -qxF 'text Hallo von Linux ✓' "$work/win.txt"
check "Linux got the text" grep -qxF 'text Grüße von Windows 東京' "$work/lin.log"

# Same content, same names, except the one Windows forbids.
same() { cmp -s "$1" "$2"; }
check "Linux got the file with the wide name" same "$work/win/ausgang/$wide" "$work/lin/empfangen/$wide"
check "Linux got the large file" same "$work/win/ausgang/daten.bin" "$work/lin/empfangen/daten.bin"
check "Windows got the large file" same "$work/lin/ausgang/gross.bin" "$work/win/empfangen/gross.bin"
others=$(cd "$work/win/empfangen" && ls | grep -vx -e gross.bin -e 'Baum von Linux')
echo "Windows saved the forbidden name as: $others"
check "Windows saved one other file" test "$(printf '%s\n' "$others" | grep -c .)" = 1
check "its name holds none of : \" ?" sh -c "! printf '%s' \"\$1\" | grep -q '[:\"?]'" - "$others"
check "its content arrived" same "$work/lin/ausgang/$unsafe" "$work/win/empfangen/$others"
# The trees: the same entries (empty folders too) and the same bytes in every file.
listing() { (cd "$1" && find . | LC_ALL=C sort); }
sametree() { [ -d "$2" ] && [ "$(listing "$1")" = "$(listing "$2")" ] && diff -r "$1" "$2" >/dev/null; }
check "Windows got the tree from Linux, entry for entry and byte for byte" \
  sametree "$work/lin/ausgang/Baum von Linux" "$work/win/empfangen/Baum von Linux"
check "Linux got the tree from Windows, entry for entry and byte for byte" \
  sametree "$work/win/ausgang/Baum von Windows" "$work/lin/empfangen/Baum von Windows"
check "Windows names the new top folder" grep -q '^folder .*Baum von Linux$' "$work/win.txt"
check "Linux names the new top folder" grep -qxF "folder $work/lin/empfangen/Baum von Windows" "$work/lin.log"
check "no partial files left" test -z "$(find "$work/lin/empfangen" "$work/win/empfangen" -name '*.part' -o -name '*.tmp')"
exit "$failed"
