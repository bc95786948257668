#!/usr/bin/env bash
# Makes a release in dist/: the program archives, "latest.json" as the updater reads it,
# and its signature, checked with the program's own verifier before success is reported.
#
#   tools/release.sh [--linux-only] [--url BASE] [--manifest-key PUB.pem] <version> <key file>
#
#   <version>           the version of the sources (project() in CMakeLists.txt, the one
#                       place it is written), repeated as a check
#   <key file>          the release's private key (tools/sign-release.sh keygen); it must lie
#                       outside this work tree and outside any git repository, and belong
#                       to the manifest key the programs are built with
#   --linux-only        release the Linux program alone: the Windows copies then find no
#                       program file for them in the update
#   --url BASE          download address of the archives, "https://.../" (default: the folder
#                       of the build's release list address)
#   --manifest-key PUB  build with this public key (TARNWICK_MANIFEST_KEY_FILE); by default
#                       the sources' src/brand/manifest_key.pem
#
# Refuses a work tree with uncommitted changes: a release is made from a commit. Builds
# in build-release/ (its own folders, so `make portable` and `make windows` keep their
# settings) and writes dist/Tarnwick-<version>-linux.zip ("Tarnwick/Tarnwick"), with
# Windows dist/Tarnwick-<version>-windows.zip ("Tarnwick/Tarnwick.exe") and the installer
# dist/Tarnwick-<version>-setup.exe, and dist/Tarnwick-<version>.zip holding every
# platform's program file: the "portable" record of latest.json names this one, since
# both platforms read that record and each takes its own member. The per-platform
# archives are listed as "linux" and "windows" for people.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "release: $*" >&2; exit 1; }
usage() { sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

linux_only=0 base="" pub=""
while [ $# -gt 0 ]; do
  case "$1" in
    --linux-only) linux_only=1; shift ;;
    --url) [ $# -ge 2 ] || usage; base=$2; shift 2 ;;
    --manifest-key) [ $# -ge 2 ] || usage; pub=$(realpath "$2"); shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
version=$1
key=$2
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "version '$version' is not dotted numbers"
key=$(realpath -m "$key")
case "$key" in
  "$here"/*) die "$key lies inside the work tree; keep the private key elsewhere" ;;
esac
[ -f "$key" ] || die "key file $key not found"
if git -C "$(dirname "$key")" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  die "$key lies inside a git repository; keep the private key elsewhere"
fi
if [ -n "$base" ]; then
  [[ $base == https://* ]] || die "--url must begin with https://"
  [[ $base == */ ]] || base="$base/"
fi

sources=$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
[ "$version" = "$sources" ] ||
  die "the sources are version $sources, not $version: change project() in CMakeLists.txt and commit first"
# The key before the long builds: its public half must be the one built in.
[ -n "$pub" ] || pub=$here/src/brand/manifest_key.pem
der() { openssl pkey "$@" -outform DER 2>/dev/null | sha256sum; }
[ "$(der -in "$key" -pubout)" = "$(der -pubin -in "$pub")" ] ||
  die "$key is not the private key of the manifest key $pub (give --manifest-key)"
[ -z "$(git -C "$here" status --porcelain 2>/dev/null)" ] ||
  die "the work tree has uncommitted changes; a release is made from a commit"

dist=$here/dist
build=$(realpath -m "${RELEASE_BUILD:-$here/build-release}")/portable
win_build=$(realpath -m "${RELEASE_BUILD:-$here/build-release}")/windows
mkdir -p "$dist" "$build"
# The Windows libraries are built once: a copy of those of build-win when there are any.
if [ $linux_only = 0 ] && [ ! -d "$win_build/deps" ] && [ -d "$here/build-win/deps" ]; then
  mkdir -p "$win_build" && cp -a "$here/build-win/deps" "$win_build/"
fi
# The key goes to both builds as they configure themselves (configuring the portable
# folder here first would fix the system's shared libraries in its cache).
export TARNWICK_MANIFEST_KEY_FILE=$pub
linux=$(bash "$here/tools/portable.sh" "$build" "$dist" | tail -n1)
[ -f "$linux" ] || die "the portable build wrote no archive"
archives=(linux "$linux")
if [ $linux_only = 0 ]; then
  make -C "$here" windows WIN_BUILD="$win_build" DIST="$dist"
  windows=$dist/Tarnwick-$version-windows.zip
  [ -f "$windows" ] || die "make windows wrote no $windows"
  # (Listed whole first: grep -q ending early would fail the pipe once more members follow.)
  members=$(unzip -Z1 "$windows")
  grep -qx 'Tarnwick/Tarnwick\.exe' <<<"$members" || die "$windows holds no Tarnwick/Tarnwick.exe"
  # Only the Linux program checks the signature below: the Windows one must carry the same key.
  key_of() { cat "$(sed -n 's/^TARNWICK_MANIFEST_KEY_FILE:FILEPATH=//p' "$1/CMakeCache.txt")"; }
  [ "$(key_of "$build")" = "$(key_of "$win_build")" ] ||
    die "the Linux and the Windows build carry different manifest keys (give --manifest-key)"
  archives+=(windows "$windows")
  [ -f "$dist/Tarnwick-$version-setup.exe" ] || die "make windows wrote no installer"
fi

# The archive the updater takes: every platform's program file.
both=$dist/Tarnwick-$version.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for ((i = 1; i < ${#archives[@]}; i += 2)); do unzip -q -o "${archives[i]}" -d "$stage"; done
# Each archive's notices name what its program holds; this one holds them all.
platforms=()
for ((i = 0; i < ${#archives[@]}; i += 2)); do platforms+=("${archives[i]}"); done
bash "$here/tools/licenses.sh" "${platforms[@]}" >"$stage/Tarnwick/LIZENZEN.txt"
rm -f "$both"
(cd "$stage" && zip -q -X -9 -r "$both" Tarnwick)

if [ -z "$base" ]; then
  list_url=$(sed -n 's/^TARNWICK_RELEASE_LIST_URL:STRING=//p' "$build/CMakeCache.txt")
  base="${list_url%/*}/"
fi
commit=$(git -C "$here" rev-parse HEAD 2>/dev/null || true)
record() {  # file
  printf '{"url": "%s", "sha256": "%s", "size": %s}' "$base$(basename "$1")" \
    "$(sha256sum "$1" | cut -d' ' -f1)" "$(stat -c %s "$1")"
}
files="\"portable\": $(record "$both")"
for ((i = 0; i < ${#archives[@]}; i += 2)); do files+=", \"${archives[i]}\": $(record "${archives[i + 1]}")"; done
printf '{"programs": [{"name": "Tarnwick", "version": "%s", "commit": "%s", "version_label": "", "files": {%s}}]}\n' \
  "$version" "$commit" "$files" >"$dist/latest.json"

bash "$here/tools/sign-release.sh" sign "$key" "$dist/latest.json"

# The program's own check: the signature with the manifest key built into this very build,
# then the offer as the updater reads it.
got=$("$build/check_release" "$dist/latest.json") ||
  die "latest.json does not pass the program's check: is $key the private key of the build's manifest key?"
want="$version $base$(basename "$both") $(sha256sum "$both" | cut -d' ' -f1) $(stat -c %s "$both")"
[ "$got" = "$want" ] || die "the program reads '$got', expected '$want'"
echo "release $version:"
for ((i = 1; i < ${#archives[@]}; i += 2)); do echo "  ${archives[i]}"; done
[ $linux_only = 1 ] || echo "  $dist/Tarnwick-$version-setup.exe (installer)"
echo "  $both (portable: every platform's program file)"
echo "  $dist/latest.json, signed and checked: $got"
