#!/usr/bin/env bash
# The real program with few descriptors (soft limit 512, hard limit 1024) against a
# host with 40 addresses that opens 32 plain TCP connections from each and never
# begins a handshake: 1,280 sockets, more than the program may hold. It raises its
# soft limit to the hard one, keeps answering an ordinary request (curl with a client
# certificate) during the flood, and lives and serves on after it.
# Usage: descriptors_test.sh <Tarnwick> <flood_peer>
set -uo pipefail
program=$1
flood=$2
here=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool curl openssl ss prlimit; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

source "$here/tests/support/work.sh"
make_work descriptors
fail() { echo "FAIL: $*" >&2; [ -s "$work/stderr" ] && tail -5 "$work/stderr" >&2; exit 1; }

source "$here/tests/support/xvfb.sh"
[ -n "${DISPLAY:-}" ] || start_xvfb "$work" 1280x800x24

port=$(free_port)
[ -n "$port" ] || fail "no free port"
export TARNWICK_PORT=$port TARNWICK_DATA="$work/data" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=ehrlich \
  -keyout "$work/ehrlich.key" -out "$work/ehrlich.pem" >/dev/null 2>&1 || fail "no client certificate"
# The info reply's status, from an address the flood does not use.
info() {
  curl -sS --http1.1 --tlsv1.3 -k --max-time 10 --interface 127.0.0.2 --cert "$work/ehrlich.pem" \
    --key "$work/ehrlich.key" -o "$work/info.json" -w '%{http_code}' "https://127.0.0.1:$port/brisken/v1/info" \
    2>>"$work/curl.log"
}

prlimit --nofile=512:1024 "$program" 2>"$work/stderr" &
app=$!
pids+=($app)
wait_listening $app "$port"
[ "$(info)" = 200 ] || fail "no info reply before the flood: $(cat "$work/curl.log")"
soft=$(awk '/^Max open files/ {print $4}' "/proc/$app/limits")
echo "descriptor limit after start: $soft"
[ "$soft" = 1024 ] || fail "the soft limit was not raised to the hard one ($soft)"

"$flood" 127.0.0.1 "$port" 127.0.1. 40 32 6 >"$work/flood.out" 2>&1 &
fp=$!
pids+=($fp)
for _ in $(seq 100); do
  grep -q connected "$work/flood.out" && break
  sleep 0.1
done
grep -q connected "$work/flood.out" || fail "the flood did not start: $(cat "$work/flood.out")"
answered=0
for i in 1 2 3 4 5; do
  sleep 0.8
  kill -0 $app 2>/dev/null || fail "the program ended during the flood"
  code=$(info)
  echo "request $i during the flood: $code, descriptors in use: $(ls "/proc/$app/fd" | wc -l)"
  [ "$code" = 200 ] && answered=$((answered + 1))
done
wait $fp
cat "$work/flood.out"
[ "$answered" = 5 ] || fail "only $answered of 5 requests were answered during the flood"

sleep 1
kill -0 $app 2>/dev/null || fail "the program ended after the flood"
[ "$(info)" = 200 ] || fail "no info reply after the flood"
grep -q "terminate called" "$work/stderr" && fail "the program threw"

kill -TERM $app
for _ in $(seq 100); do
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
kill -0 $app 2>/dev/null && fail "program still runs 10 s after SIGTERM"
wait $app
status=$?
[ $status -eq 0 ] || fail "exit status $status"
echo "ok"
