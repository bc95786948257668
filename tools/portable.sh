#!/usr/bin/env bash
# The portable Linux program: dist/Tarnwick-<version>-linux.zip holding "Tarnwick/Tarnwick",
# the member the updater takes. OpenSSL, libzip, utf8proc, {fmt}, Dear ImGui, stb, Boost,
# fontconfig with FreeType, HarfBuzz, SDL2, libstdc++ and libgcc are linked statically
# (FriBidi, under the LGPL, is loaded from the system when there; SDL2 loads X11, Wayland
# and the GL driver itself at run time); only glibc and libsystemd (D-Bus through its
# sd-bus) stay shared.
#
#   tools/portable.sh <build folder> <output folder> [version]
#
# Debian 12 has no static libzip or {fmt}, its static SDL2 links the window
# systems' libraries directly, and its static libzip and expat call arc4random, which
# glibc 2.35 lacks: these are built once from Debian's own source packages into
# <build folder>/deps (apt-get source with a private sources list; the machine's apt
# configuration is left alone).
set -euo pipefail
build=$1
out=$2
version=${3:-}
here=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "portable: $*" >&2; exit 1; }
mkdir -p "$build"
build=$(realpath "$build")
deps=$build/deps
prefix=$deps/prefix
jobs=${JOBS:-$(nproc)}

# Unpacks a Debian source package into $deps/src, once.
fetch_source() {  # package
  [ -n "$(find "$deps/src" -maxdepth 1 -type d -name "$1_*" 2>/dev/null)" ] && return 0
  local mirror
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
  [ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(http[^ ]*\) .*/\1/p' /etc/apt/sources.list 2>/dev/null | head -n1)
  [ -n "$mirror" ] || die "no Debian mirror in the machine's apt configuration"
  mkdir -p "$deps/apt/lists/partial" "$deps/src"
  local security
  security=$(apt-cache policy | awk '$3 == "bookworm-security/main" && $2 ~ /^https?:/ {print $2; exit}')
  [ -n "$security" ] || die "no bookworm-security mirror in the machine's apt configuration"
  # The security fixes too: apt takes the newest version of both.
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\n\nTypes: deb-src\nURIs: %s\nSuites: bookworm-security\nComponents: main\n' \
    "$mirror" "$security" >"$deps/apt/sources.sources"
  local opts=(-o "Dir::Etc::SourceList=$deps/apt/sources.sources" -o Dir::Etc::SourceParts=/nonexistent
              -o "Dir::State::Lists=$deps/apt/lists" -o Debug::NoLocking=1)
  [ -f "$deps/apt/updated" ] || { apt-get "${opts[@]}" update -qq && touch "$deps/apt/updated"; }
  # The newest version the mirror serves (a mirror may list one it does not serve yet).
  local v got=0
  for v in $(apt-cache "${opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$deps/src" && apt-get "${opts[@]}" source --download-only -qq "$1=$v" >/dev/null 2>&1); then
      got=1
      break
    fi
    rm -f "$deps"/src/"$1"_*
    echo "portable: the mirror lists $1 $v but does not serve it" >&2
  done
  [ $got = 1 ] || return 1
  local dsc
  dsc=$(ls "$deps"/src/"$1"_*.dsc)
  # With Debian's patches: that is where the security fixes are.
  dpkg-source -x "$dsc" "$deps/src/$(basename "$dsc" .dsc)" >/dev/null 2>&1
}

# Each step checks its own status: set -e does not act inside a function called with ||.
build_dep() {  # package [--dir subfolder], CMake options
  local name=$1 sub=.; shift
  [ "${1:-}" = --dir ] && { sub=$2; shift 2; }
  # Built again when its options change.
  local recipe
  recipe=$(echo "$sub $*" | sha256sum | cut -c1-16)
  [ "$(cat "$deps/done-$name" 2>/dev/null)" = "$recipe" ] && return 0
  [ -f "$deps/unavailable-$name" ] && return 1
  fetch_source "$name" || { touch "$deps/unavailable-$name"; return 1; }
  local src
  src=$(find "$deps/src" -maxdepth 1 -type d -name "${name}_*" | head -n1)
  # Debian's expat fixes test "XML_DTD == 1", as its autotools build defines it; expat's
  # CMake build defines it empty.
  [ "$name" != expat ] || sed -i 's/^#\( *\)if XML_DTD == 1$/#\1ifdef XML_DTD/' "$src/expat/lib/xmlparse.c"
  echo "== Static $name from Debian's sources"
  cmake -S "$src/$sub" -B "$deps/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >/dev/null || return 1
  cmake --build "$deps/build-$name" -j "$jobs" >/dev/null || return 1
  cmake --install "$deps/build-$name" >/dev/null || return 1
  echo "$recipe" >"$deps/done-$name"
}

build_dep fmtlib -DFMT_TEST=OFF -DFMT_DOC=OFF || die "could not build {fmt}"
build_dep libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DHAVE_ARC4RANDOM=OFF || die "could not build libzip"  # arc4random needs glibc 2.36
# fontconfig's XML parser, also without arc4random.
build_dep expat --dir expat -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
  -DHAVE_ARC4RANDOM_BUF=OFF -DHAVE_ARC4RANDOM=OFF || die "could not build expat"
# Debian's libSDL2.a links X11, Wayland, ALSA and PulseAudio directly; SDL's own build loads
# the video libraries at run time. The program uses no audio, joystick or HID devices.
build_dep libsdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_AUDIO=OFF -DSDL_X11_SHARED=ON \
  -DSDL_WAYLAND_SHARED=ON -DSDL_WAYLAND_LIBDECOR_SHARED=ON -DSDL_KMSDRM_SHARED=ON -DSDL_PULSEAUDIO=OFF \
  -DSDL_ALSA=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_LIBSAMPLERATE=OFF \
  -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF \
  || die "could not build SDL2"
# The licence notices name no HIDAPI: none of its code may be inside.
! nm "$prefix/lib/libSDL2.a" 2>/dev/null | grep -Eq ' [Tt] (PLATFORM_hid_|HIDAPI_)' || die "the static SDL2 holds HIDAPI"
bash "$here/tools/imgui-source.sh" >/dev/null || die "could not unpack Dear ImGui's source"
# Debian ships no static HarfBuzz; this one shapes with the fonts' own tables alone.
build_dep harfbuzz -DHB_HAVE_FREETYPE=OFF -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF \
  -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF -DHB_BUILD_TESTS=OFF || die "could not build HarfBuzz"
echo "== Portable build in $build"
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTARNWICK_PORTABLE=ON "-DCMAKE_PREFIX_PATH=$prefix")
[ -n "$version" ] && args+=("-DTARNWICK_VERSION=$version")
# tools/release.sh names the release's public key this way.
[ -n "${TARNWICK_MANIFEST_KEY_FILE:-}" ] && args+=("-DTARNWICK_MANIFEST_KEY_FILE=$TARNWICK_MANIFEST_KEY_FILE")
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# pkg-config answers are cached: ask again, so the libraries just built in the prefix win.
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cmake -S "$here" -B "$build" -G Ninja "${launcher[@]}" "${args[@]}" \
  -U '__pkg_config_checked_*' -U 'pkgcfg_lib_*' -U 'TARNWICK_LIB_*' >/dev/null
cmake --build "$build" -j "$jobs" --target Tarnwick check_release
version=$(sed -n 's/^TARNWICK_VERSION:STRING=//p' "$build/CMakeCache.txt")

# Only the allowed shared libraries.
program=$build/Tarnwick
allowed='^(linux-vdso\.so|libc\.so|libm\.so|libsystemd\.so|ld-linux-x86-64\.so)'
needed=$(objdump -p "$program" | awk '/NEEDED/ {print $2}')
for lib in $needed; do
  [[ $lib =~ $allowed ]] || die "the portable program needs $lib"
done
# Debian 12 has glibc 2.36, Ubuntu 22.04 glibc 2.35; libstdc++ and libgcc are inside.
newest() { objdump -T "$program" | grep -o "$1_[0-9.]*" | sed "s/$1_//" | sort -V | tail -n1; }
glibc=$(newest GLIBC)
echo "needs glibc $glibc"
[ "$(printf '%s\n2.35\n' "$glibc" | sort -V | tail -n1)" = 2.35 ] || die "needs glibc $glibc (newer than Ubuntu 22.04's 2.35)"
[ -z "$(newest GLIBCXX)$(newest CXXABI)" ] || die "needs the system's libstdc++ (GLIBCXX $(newest GLIBCXX))"
# The static OpenSSL is Debian's current one (bookworm-security included).
have=$(dpkg-query -W -f='${Version}' libssl-dev 2>/dev/null || true)
want=$(apt-cache policy libssl-dev 2>/dev/null | sed -n 's/^ *Candidate: //p')
[ -n "$have" ] && [ "$have" = "$want" ] ||
  die "the static OpenSSL is libssl-dev $have, Debian has $want: apt-get install libssl-dev (after apt-get update)"

stage=$build/zip
rm -rf "$stage"
mkdir -p "$stage/Tarnwick" "$out"
install -m 0755 "$program" "$stage/Tarnwick/Tarnwick"
strip --strip-debug "$stage/Tarnwick/Tarnwick"
bash "$here/tools/licenses.sh" linux >"$stage/Tarnwick/LIZENZEN.txt"
archive=$(realpath "$out")/Tarnwick-$version-linux.zip
rm -f "$archive"
(cd "$stage" && zip -q -X -9 "$archive" Tarnwick/Tarnwick Tarnwick/LIZENZEN.txt)
echo "$archive"
