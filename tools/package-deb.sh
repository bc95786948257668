#!/usr/bin/env bash
# Builds the Debian package from a packaged build (-DTARNWICK_PACKAGED=ON):
#
#   tools/package-deb.sh <build folder> <output folder>
#
# writes <output folder>/tarnwick_<version>_amd64.deb with /usr/bin/tarnwick, the desktop
# entry, the icon in the usual hicolor sizes, the manual page (English, and German under
# de/) and the copyright file;
# Depends comes from dpkg-shlibdeps. Needs dpkg-dev, fakeroot is not needed (dpkg-deb
# --root-owner-group), ImageMagick for the smaller icons.
set -euo pipefail
build=$(realpath "$1")
out=$2
here=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "package-deb: $*" >&2; exit 1; }

program=$build/Tarnwick
[ -x "$program" ] || die "$program not built"
grep -q '^TARNWICK_PACKAGED:BOOL=ON$' "$build/CMakeCache.txt" || die "$build is not a packaged build (-DTARNWICK_PACKAGED=ON)"
version=$(sed -n 's/^TARNWICK_VERSION:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || die "no TARNWICK_VERSION in $build/CMakeCache.txt"
icon=$build/src/ui/tarnwick.png
[ -f "$icon" ] || die "$icon not built"
for tool in dpkg-deb dpkg-shlibdeps convert gzip strip; do
  command -v $tool >/dev/null || die "needs $tool (tools/install-deps.sh --package)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
# Files keep the time of the last commit, so the same sources give the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}

install -d -m 0755 "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/man/man1" \
  "$root/usr/share/man/de/man1" "$root/usr/share/doc/tarnwick" "$root/usr/share/lintian/overrides" "$root/DEBIAN"
install -m 0755 "$program" "$root/usr/bin/tarnwick"
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/tarnwick"
install -m 0644 "$here/packaging/linux/tarnwick.desktop" "$root/usr/share/applications/tarnwick.desktop"
for size in 16 22 24 32 48 64 128 256; do
  dir=$root/usr/share/icons/hicolor/${size}x${size}/apps
  install -d -m 0755 "$dir"
  if [ $size = 256 ]; then
    install -m 0644 "$icon" "$dir/tarnwick.png"
  else
    convert "$icon" -filter Lanczos -resize ${size}x${size} -strip "PNG32:$dir/tarnwick.png"
    chmod 0644 "$dir/tarnwick.png"
  fi
done
# English in the default place, German for German locales; dated by the last commit.
date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
manpage() {  # source, target folder
  sed "s/@VERSION@/$version/; s/@DATE@/$date/" "$1" | gzip -9n >"$2/tarnwick.1.gz"
  chmod 0644 "$2/tarnwick.1.gz"
}
manpage "$here/packaging/linux/tarnwick.1" "$root/usr/share/man/man1"
manpage "$here/packaging/linux/tarnwick.de.1" "$root/usr/share/man/de/man1"
install -m 0644 "$here/packaging/linux/lintian-overrides" "$root/usr/share/lintian/overrides/tarnwick"
bash "$here/tools/licenses.sh" deb >"$root/usr/share/doc/tarnwick/copyright"
chmod 0644 "$root/usr/share/doc/tarnwick/copyright"
{
  echo "tarnwick ($version) unstable; urgency=medium"
  echo
  echo "  * Tarnwick $version."
  echo
  echo " -- Tarnwick <tarnwick@tarnwick.example>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$root/usr/share/doc/tarnwick/changelog.gz"
chmod 0644 "$root/usr/share/doc/tarnwick/changelog.gz"

# dpkg-shlibdeps reads a debian/control beside it.
mkdir -p "$work/src/debian"
printf 'Source: tarnwick\n\nPackage: tarnwick\nArchitecture: amd64\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "$root/usr/bin/tarnwick" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"

# Built with Debian's flags (dpkg-buildflags, hardening=+all): the stack protector and
# fortified calls in the program's own code, read-only relocations bound at start.
imports=$(objdump -T "$root/usr/bin/tarnwick")
dynamic=$(readelf -d "$root/usr/bin/tarnwick")
grep -q '__stack_chk_fail' <<<"$imports" || die "no stack protector: build $build with dpkg-buildflags (make package)"
grep -Eq '__[a-z0-9_]+_chk\b' <<<"$(grep -v __stack_chk_fail <<<"$imports")" ||
  die "no fortified calls: build $build with dpkg-buildflags (make package)"
grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || die "not linked with -z now"
readelf -lW "$root/usr/bin/tarnwick" | grep -q GNU_RELRO || die "not linked with -z relro"

(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<EOF
Package: tarnwick
Version: $version
Architecture: amd64
Maintainer: Tarnwick <tarnwick@tarnwick.example>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: xdg-desktop-portal-gtk | zenity | kdialog, xdg-utils
Section: net
Priority: optional
Description: send files between computers on the local network
 Tarnwick sends files and short texts straight between computers on the same
 local network. Every running copy announces itself, lists the copies it hears
 and transfers over HTTPS with mutual TLS; devices know each other by the
 fingerprint of their certificate, shown as a short code. Its texts are German.
 .
 This packaged build never updates itself; the package manager does that.
EOF
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb=$out/tarnwick_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
