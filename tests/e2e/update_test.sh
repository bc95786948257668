#!/usr/bin/env bash
# The real program updates itself: a build whose release list is https://127.0.0.1:<port>/
# runs under Xvfb with automatic updates on, trusting a test authority for this run only
# (SSL_CERT_FILE, which OpenSSL's default trust store reads), against openssl s_server
# serving a signed release list and a release archive.
#
#   install       the program finds the release after its start delay, shows the banner,
#                 and its file on disk is then the released one; the running process keeps
#                 the old file open, and no temporary file is left behind
#   bad-checksum  the list's SHA-256 does not match the archive: the archive is fetched,
#                 refused, and the program folder is exactly as before
#
# Usage: update_test.sh <case> <test program> <released program> <release key> <port> <version> <build folder>
set -uo pipefail
case_=$1 program=$2 released=$3 key=$4 port=$5 version=$6 build=$7
here=$(cd "$(dirname "$0")/../.." && pwd)

# The program talks to the network: only ever inside the private namespace.
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool import openssl cmake ss; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

source "$here/tests/support/work.sh"
make_work update
fail() {
  echo "FAIL: $*" >&2
  echo "--- server log" >&2
  cat "$work/server.log" >&2 2>/dev/null
  exit 1
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The test authority and a server certificate for 127.0.0.1.
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Tarnwick Test-CA" \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null || fail "test authority"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null || fail "server key"
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$pki/ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/ext" -out "$pki/server.pem" 2>/dev/null || fail "server certificate"

# The release: the ordinary program as "Tarnwick/Tarnwick" in a zip, a list naming it
# as a newer version, and the list's signature made with the release tool.
www=$work/www
newer="$version.1"
archive="Tarnwick-$newer-linux.zip"
mkdir -p "$www/download" "$work/zip/Tarnwick"
cp "$released" "$work/zip/Tarnwick/Tarnwick"
chmod 0755 "$work/zip/Tarnwick/Tarnwick"
(cd "$work/zip" && cmake -E tar cf "$www/download/$archive" --format=zip Tarnwick/Tarnwick) || fail "zip"
size=$(stat -c %s "$www/download/$archive")
sum=$(sha256sum "$www/download/$archive" | cut -d' ' -f1)
case "$case_" in
  install) listed=$sum ;;
  bad-checksum) listed=$(printf 'nicht das Archiv' | sha256sum | cut -d' ' -f1) ;;
  *) fail "unknown case $case_" ;;
esac
cat >"$www/download/latest.json" <<EOF
{"programs": [{"name": "Tarnwick", "version": "$newer", "commit": "e2e0000000000000000000000000000000000000",
  "version_label": "", "files": {"portable": {"url": "https://127.0.0.1:$port/download/$archive",
  "sha256": "$listed", "size": $size}}}]}
EOF
bash "$here/tools/sign-release.sh" sign "$key" "$www/download/latest.json" 2>/dev/null || fail "signing"

# s_server -WWW answers GET /<file> with that file, one connection after another, and logs
# "FILE:<name>" for each.
(cd "$www" && exec openssl s_server -WWW -accept "$port" -cert "$pki/server.pem" -key "$pki/server.key" \
  >"$work/server.log" 2>&1) &
pids+=($!)
for _ in $(seq 100); do
  ss -Hltn "( sport = :$port )" | grep -q . && break
  sleep 0.1
done
ss -Hltn "( sport = :$port )" | grep -q . || fail "the update server did not start"

# A portable program folder: a copy of the test program (kept for comparison) and its
# data folder beside it, with automatic updates on.
app=$work/app
data=$app/Tarnwick-Daten
mkdir -p "$data" "$work/home"
cp "$program" "$app/Tarnwick"
cp "$program" "$work/before"
chmod 0755 "$app/Tarnwick"
printf '{\n  "auto_update": true\n}' >"$data/settings.json"

source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 1280x800x24

tport=$(free_port)
[ -n "$tport" ] || fail "no free port"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

started=$(now_ms)
SSL_CERT_FILE="$pki/ca.pem" TARNWICK_PORT=$tport HOME="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" "$app/Tarnwick" 2>"$work/stderr" &
pid=$!
pids+=($pid)

win=$(wait_window --alive $pid 100 --name '^Tarnwick') || {
  kill -0 $pid 2>/dev/null || fail "program ended early: $(cat "$work/stderr")"
  fail "no window appeared"
}
sleep 0.5
import -window root "$work/start.png" || fail "screenshot failed"
# Installing waits for nobody: the window is unmapped (minimised, or started at login)
# until the new program file is in place, and nothing is drawn meanwhile.
if [ "$case_" = install ]; then
  xdotool windowunmap "$win"
fi

# The first request comes after the start delay.
asked=""
for _ in $(seq 300); do
  if grep -q '^FILE:download/latest.json$' "$work/server.log"; then asked=$(now_ms); break; fi
  kill -0 $pid 2>/dev/null || fail "program ended: $(cat "$work/stderr")"
  sleep 0.1
done
[ -n "$asked" ] || fail "the program never asked for the release list"
echo "release list asked for $(( asked - started )) ms after the start"
[ $(( asked - started )) -ge 3000 ] || fail "asked before the 3-second start delay"

# The archive is fetched in both cases.
for _ in $(seq 300); do
  grep -q "^FILE:download/$archive\$" "$work/server.log" && break
  sleep 0.1
done
grep -q '^FILE:download/latest.json.sig$' "$work/server.log" || fail "the signature was not fetched"
grep -q "^FILE:download/$archive\$" "$work/server.log" || fail "the archive was not fetched"

leftovers() { find "$app" -maxdepth 1 -name '.tarnwick-*' | grep -q .; }

if [ "$case_" = install ]; then
  for _ in $(seq 300); do
    cmp -s "$app/Tarnwick" "$released" && ! leftovers && break
    sleep 0.1
  done
  cmp -s "$app/Tarnwick" "$released" || fail "the program file is not the released one (installed only once the window is shown?)"
  xdotool windowmap "$win"
  [ "$(stat -c %a "$app/Tarnwick")" = 755 ] || fail "the new program file is not 0755"
  # The running process still runs its old file, now only reachable through /proc.
  exe=$(readlink "/proc/$pid/exe")
  [ "$exe" = "$app/Tarnwick (deleted)" ] || fail "the running program's file is '$exe'"
  cmp -s "/proc/$pid/exe" "$work/before" || fail "the running process lost its old program file"
  shot="$build/ui-update-installed.png"
else
  # Give the refused download time to clean up, then nothing may have changed.
  sleep 2
  for _ in $(seq 100); do
    leftovers || break
    sleep 0.1
  done
  cmp -s "$app/Tarnwick" "$work/before" || fail "the program file changed"
  [ "$(readlink "/proc/$pid/exe")" = "$app/Tarnwick" ] || fail "the program file was replaced"
  shot="$build/ui-update-refused.png"
fi
leftovers && fail "left behind: $(ls -A "$app")"
[ "$(ls -A "$app" | tr '\n' ' ')" = "Tarnwick Tarnwick-Daten " ] || fail "the program folder holds: $(ls -A "$app")"

# The banner (below the header) reports the outcome: the top of the window changed.
sleep 0.5
import -window root "$shot" || fail "screenshot failed"
echo "screenshot: $shot"
eval "$(xdotool getwindowgeometry --shell "$win")"
region="$((WIDTH - 40))x60+$((X + 20))+$((Y + 80))"
convert "$work/start.png" -crop "$region" "$work/a.png"
convert "$shot" -crop "$region" "$work/b.png"
changed=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1)
echo "banner pixels changed: ${changed%% *}"
[ "${changed%% *}" -gt 500 ] 2>/dev/null || fail "no banner appeared ($changed)"

# The program keeps running the old code and closes normally.
kill -TERM $pid
for _ in $(seq 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -0 $pid 2>/dev/null && fail "program still runs 10 s after SIGTERM"
wait $pid
status=$?
[ $status -eq 0 ] || fail "exit status $status: $(cat "$work/stderr")"
[ ! -s "$work/stderr" ] || fail "unexpected output on standard error: $(cat "$work/stderr")"
grep -q '"auto_update": true' "$data/settings.json" || fail "settings lost auto_update"
echo "ok"
