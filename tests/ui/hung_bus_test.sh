#!/usr/bin/env bash
# A session bus that hangs (its daemon stopped: connections are taken, nothing is
# answered) holds up the window, since SDL's start asks the bus and waits, but not the
# receiving side: the program listens at once and takes a trusted sender's file. Once
# the bus answers again, the window shows.
# Usage: hung_bus_test.sh <Tarnwick>
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
for tool in Xvfb xdotool dbus-daemon curl openssl ss; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

source "$here/tests/support/work.sh"
make_work hungbus
bus=""
cleanup() {
  [ -n "$bus" ] && kill -CONT "$bus" 2>/dev/null
  _work_cleanup
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -s "$work/stderr" ] && tail -5 "$work/stderr" >&2; exit 1; }

source "$here/tests/support/xvfb.sh"
start_xvfb "$work" 1280x800x24
export HOME="$work/home"
mkdir -p "$HOME" "$work/in"
mkdir -m 700 "$work/data"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>"$work/bus.err" &
bus=$!
pids+=($bus)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
[ -s "$work/bus" ] || fail "dbus-daemon did not start: $(cat "$work/bus.err")"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
kill -STOP "$bus"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=sender \
  -keyout "$work/sender.key" -out "$work/sender.pem" >/dev/null 2>&1 || fail "no client certificate"
fp=$(openssl x509 -in "$work/sender.pem" -outform der | sha256sum | cut -d' ' -f1)
printf '{"name":"Ziel","save_dir":"%s","hidden":false,"trusted":{"%s":"Sender"},"auto_update":false}\n' \
  "$work/in" "$fp" >"$work/data/settings.json"
chmod 600 "$work/data/settings.json"
echo "Urlaub am Meer" >"$work/brief.txt"

port=$(free_port)
[ -n "$port" ] || fail "no free port"
TARNWICK_PORT=$port TARNWICK_DATA="$work/data" "$program" 2>"$work/stderr" &
app=$!
pids+=($app)
wait_listening $app "$port"

call() { curl -sS --http1.1 -k --max-time 20 --cert "$work/sender.pem" --key "$work/sender.key" "$@"; }
reply=$(call -X POST --data-binary \
  '{"from":{"name":"Sender","os":"linux","dev":"desktop","ver":"1.0.4"},"files":[{"id":"1","name":"brief.txt","size":15}]}' \
  "https://127.0.0.1:$port/brisken/v1/offer")
sid=$(sed -n 's/.*"session":"\([^"]*\)".*/\1/p' <<<"$reply")
[ -n "$sid" ] || fail "offer refused: $reply"
code=$(call -T "$work/brief.txt" -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/brisken/v1/file?s=$sid&f=1")
[ "$code" = 200 ] || fail "upload answered $code"
cmp -s "$work/brief.txt" "$work/in/brief.txt" || fail "the file did not arrive whole"
xdotool search --onlyvisible --name '^Tarnwick' >/dev/null 2>&1 && echo "note: the window was already up"

kill -CONT "$bus"
# SDL's calls on the bus end now; the window follows.
wait_window --alive $app 300 --name '^Tarnwick' >/dev/null || fail "no window once the bus answered"
echo "ok"
