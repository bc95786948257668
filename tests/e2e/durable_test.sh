#!/usr/bin/env bash
# A power cut right after "fertig": the real program receives two files (5 and 20 MB)
# into an ext4 file system on a loop device; the moment the last upload is answered,
# the file system's image is copied, as the disk held it then. The copy, repaired by
# fsck as after a crash, holds both files whole under their names.
# Usage: durable_test.sh <Tarnwick>
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${TARNWICK_IN_NETNS:-}" != 1 ]; then
  exec bash "$here/tools/netns-run.sh" bash "$0" "$@"
fi
[ "$(id -u)" = 0 ] || { echo "skipped: needs root (loop device, mount)"; exit 77; }
for tool in Xvfb curl openssl ss losetup mkfs.ext4 e2fsck debugfs unshare; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
# The mount stays in a mount namespace of the test's own.
if [ "${TARNWICK_IN_MOUNTNS:-}" != 1 ]; then
  unshare -m true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
  TARNWICK_IN_MOUNTNS=1 exec unshare -m --propagation private bash "$0" "$@"
fi

source "$here/tests/support/work.sh"
make_work durable
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
  mountpoint -q "$work/mnt" && umount "$work/mnt"
  _work_cleanup
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -s "$work/stderr" ] && tail -5 "$work/stderr" >&2; exit 1; }

truncate -s 128M "$work/disk.img"
mkfs.ext4 -q -F "$work/disk.img" || fail "mkfs.ext4"
mkdir "$work/mnt"
mount -o loop "$work/disk.img" "$work/mnt" 2>"$work/mount.err" ||
  { echo "skipped: no loop device ($(cat "$work/mount.err"))"; exit 77; }
mkdir "$work/mnt/in"

source "$here/tests/support/xvfb.sh"
[ -n "${DISPLAY:-}" ] || start_xvfb "$work" 1280x800x24

# The sender: a certificate of its own, which the program trusts, so nothing asks.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=sender \
  -keyout "$work/sender.key" -out "$work/sender.pem" >/dev/null 2>&1 || fail "no client certificate"
fp=$(openssl x509 -in "$work/sender.pem" -outform der | sha256sum | cut -d' ' -f1)
mkdir -m 700 "$work/data" "$work/home"
printf '{"name":"Ziel","save_dir":"%s","hidden":false,"trusted":{"%s":"Sender"},"auto_update":false}\n' \
  "$work/mnt/in" "$fp" >"$work/data/settings.json"
chmod 600 "$work/data/settings.json"

head -c 5000000 /dev/urandom >"$work/fuenf.bin"
head -c 20000000 /dev/urandom >"$work/zwanzig.bin"

port=$(free_port)
[ -n "$port" ] || fail "no free port"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
TARNWICK_PORT=$port TARNWICK_DATA="$work/data" HOME="$work/home" "$program" 2>"$work/stderr" &
app=$!
pids+=($app)
wait_listening $app "$port"

call() { curl -sS --http1.1 --tlsv1.3 -k --max-time 30 --cert "$work/sender.pem" --key "$work/sender.key" "$@"; }
reply=$(call -X POST --data-binary \
  '{"from":{"name":"Sender","os":"linux","dev":"desktop","ver":"1.0.4"},"files":[{"id":"1","name":"fuenf.bin","size":5000000},{"id":"2","name":"zwanzig.bin","size":20000000}]}' \
  "https://127.0.0.1:$port/brisken/v1/offer")
sid=$(sed -n 's/.*"session":"\([^"]*\)".*/\1/p' <<<"$reply")
[ -n "$sid" ] || fail "offer refused: $reply"
code=$(call -T "$work/fuenf.bin" -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/brisken/v1/file?s=$sid&f=1")
[ "$code" = 200 ] || fail "first upload answered $code"
code=$(call -T "$work/zwanzig.bin" -o /dev/null -w '%{http_code}' "https://127.0.0.1:$port/brisken/v1/file?s=$sid&f=2")
# The power cut: what the disk holds now. The kernel's own write-out of dirty pages
# begins only after 30 s.
cp --sparse=always "$work/disk.img" "$work/after-cut.img"
[ "$code" = 200 ] || fail "second upload answered $code"
[ "$(stat -c %s "$work/mnt/in/zwanzig.bin" 2>/dev/null)" = 20000000 ] || fail "the program stored no whole file"

e2fsck -fy "$work/after-cut.img" >"$work/fsck.log" 2>&1
[ $? -le 1 ] || { cat "$work/fsck.log" >&2; fail "the copy does not repair"; }
for f in fuenf.bin zwanzig.bin; do
  debugfs -R "cat /in/$f" "$work/after-cut.img" >"$work/copy-$f" 2>/dev/null
  got=$(stat -c %s "$work/copy-$f")
  echo "$f after the cut: $got bytes"
  cmp -s "$work/$f" "$work/copy-$f" || fail "$f is not whole on the disk after the cut ($got bytes)"
done
echo "ok"
