#!/usr/bin/env bash
# The Debian package and the portable archive on clean Debian 12 roots, as a distribution
# maintainer and a user of another system would try them. Needs root, debootstrap and the
# machine's Debian mirror; not part of `make test` (it downloads a base system).
#
#   cleanroot_test.sh ROOTS dist/tarnwick_<v>_amd64.deb dist/Tarnwick-<v>-linux.zip
#
# 1. ROOTS/deb: `debootstrap --variant=minbase bookworm`, then `apt-get install` of the
#    .deb in a chroot: apt brings Depends and Recommends; every library resolves.
# 2. ROOTS/portable: the same minbase root with only the run-time libraries a desktop has
#    (X11 client libraries, Mesa, CA certificates; no -dev package, no libstdc++ needed
#    by the program): the archive unpacked to /opt.
# Each program then starts under Xvfb in a private network namespace, makes its device
# key in ~/.config/Tarnwick and runs until stopped; pictures in ROOTS/*.png.
set -uo pipefail
roots=$(realpath -m "$1")
deb=$(realpath "$2")
zip=$(realpath "$3")
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in debootstrap chroot Xvfb import unzip; do
  command -v $tool >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }
mirror=$(apt-cache policy | awk '$3 == "bookworm/main" && $2 ~ /^https?:/ {print $2; exit}')
[ -n "$mirror" ] || fail "no bookworm mirror in the machine's apt configuration"
mounted=()
cleanup() { for m in "${mounted[@]}"; do umount "$m" 2>/dev/null; done; }
trap cleanup EXIT

# A minbase root with the machine's apt sources (bookworm, its updates and security).
root_at() {  # folder
  if [ ! -x "$1/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$1" "$mirror" >"$1.debootstrap.log" 2>&1 ||
      fail "debootstrap: $(tail -n 3 "$1.debootstrap.log")"
  fi
  rm -f "$1/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.sources "$1/etc/apt/sources.list.d/" 2>/dev/null ||
    cp /etc/apt/sources.list "$1/etc/apt/sources.list"
  chroot "$1" apt-get update -q >"$1.apt.log" 2>&1 || fail "apt-get update in $1"
}

# Starts PROGRAM in the root under Xvfb in a private network namespace for a few seconds.
run_in() {  # root, program, picture
  mkdir -p "$1/tmp/.X11-unix" && mount --bind /tmp/.X11-unix "$1/tmp/.X11-unix" && mounted+=("$1/tmp/.X11-unix")
  rm -rf "$1/tmp/home" && mkdir -p "$1/tmp/home"
  cat >"$1.run.sh" <<'RUN'
root=$1 program=$2 picture=$3
exec 5>"$root.displayfd"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
x=$!
for _ in $(seq 100); do [ -s "$root.displayfd" ] && break; sleep 0.1; done
d=$(head -n1 "$root.displayfd")
chroot "$root" env HOME=/tmp/home DISPLAY=":$d" "$program" >"$root.program.log" 2>&1 &
p=$!
for _ in $(seq 150); do [ -f "$root/tmp/home/.config/Tarnwick/identity.pem" ] && break; sleep 0.1; done
sleep 2
DISPLAY=":$d" import -window root "$picture"
kill -0 $p 2>/dev/null; alive=$?
kill -TERM $p; wait $p
kill $x; wait $x 2>/dev/null
exit $alive
RUN
  bash "$here/tools/netns-run.sh" bash "$1.run.sh" "$1" "$2" "$3" || fail "$2 ended early: $(cat "$1.program.log")"
  [ -f "$1/tmp/home/.config/Tarnwick/identity.pem" ] || fail "$2 made no device key: $(cat "$1.program.log")"
  umount "$1/tmp/.X11-unix"
}

mkdir -p "$roots"
root_at "$roots/deb"
cp "$deb" "$roots/deb/tmp/tarnwick.deb"
chroot "$roots/deb" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/tarnwick.deb \
  >"$roots/deb.install.log" 2>&1 || fail "apt-get install: $(tail -n 5 "$roots/deb.install.log")"
missing=$(chroot "$roots/deb" ldd /usr/bin/tarnwick | grep 'not found')
[ -z "$missing" ] || fail "libraries not found: $missing"
chroot "$roots/deb" dpkg-query -W xdg-desktop-portal-gtk >/dev/null 2>&1 || fail "the recommended file dialog was not installed"
run_in "$roots/deb" /usr/bin/tarnwick "$roots/deb.png"
echo "ok: the package installs with apt on a minbase root and runs ($roots/deb.png)"

root_at "$roots/portable"
chroot "$roots/portable" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  libx11-6 libxext6 libxrandr2 libxi6 libxcursor1 libxfixes3 libxss1 libxkbcommon0 libgl1 libegl1 \
  libgl1-mesa-dri ca-certificates >"$roots/portable.install.log" 2>&1 || fail "run-time libraries"
devs=$(chroot "$roots/portable" dpkg-query -W -f='${Package}\n' | grep -- '-dev$' || true)
[ -z "$devs" ] || fail "development packages on the portable root: $devs"
rm -rf "$roots/portable/opt/Tarnwick" && unzip -q -o "$zip" -d "$roots/portable/opt"
run_in "$roots/portable" /opt/Tarnwick/Tarnwick "$roots/portable.png"
echo "ok: the portable archive runs on a minbase root without development packages ($roots/portable.png)"
