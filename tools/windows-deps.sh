#!/usr/bin/env bash
# Cross-builds the Windows program's libraries from Debian 12's own source packages into
# a static prefix (OpenSSL, SDL2, libzip, utf8proc, fmt, Dear ImGui with 32-bit
# characters, FreeType, HarfBuzz, FriBidi; zlib comes from
# libz-mingw-w64-dev and Boost is used header-only). Each library is built once: a stamp
# in the prefix names its Debian version and recipe, so later runs only check.
#   windows-deps.sh [BUILD_DIR [--fresh]]   (default build-win; the prefix is BUILD_DIR/deps)
# The sources come from bookworm and bookworm-security; --fresh (make windows) asks
# Debian for newer versions first and builds again what has one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-build-win}")
prefix=$build/deps
src=$build/deps-src
apt=$build/apt
jobs=${JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
toolchain=$here/cmake/mingw-w64.cmake
stamps=$prefix/stamps
mkdir -p "$prefix/lib" "$prefix/include" "$stamps" "$src"

# Debian package, upstream name, in build order.
libs=(openssl:openssl libsdl2:sdl2 libzip:libzip utf8proc:utf8proc fmtlib:fmt imgui:imgui
      freetype:freetype harfbuzz:harfbuzz fribidi:fribidi)
# A Dear ImGui from before it had 32-bit characters is built again.
grep -qs '^#define IMGUI_USE_WCHAR32' "$prefix/include/imgui/imconfig.h" || rm -f "$stamps/imgui"
# Boost stays header-only: a folder holding only a link to it, so /usr/include itself
# (whose Linux headers would shadow mingw's) never joins the search path.
mkdir -p "$prefix/boost-include"
ln -sfn /usr/include/boost "$prefix/boost-include/boost"

# fetch and unpack: the source packages come through a private deb-src list.
source "$here/tools/debian-source.sh"

# A static-only prefix: consumers need the private libraries too, in Libs.
#   pc_fix FILE "tokens to drop" "cflags to add" "libs to add"    (may run again)
pc_fix() {
  local f=$1 tok libs=() cflags=() seen=" "
  for tok in $(sed -n 's/^Libs: *//p' "$f") $(sed -n 's/^Libs.private: *//p' "$f") $4; do
    case " $2 $seen" in *" $tok "*) continue ;; esac
    seen+="$tok " libs+=("$tok")
  done
  seen=" "
  for tok in $(sed -n 's/^Cflags: *//p' "$f") $3; do
    case " $2 $seen" in *" $tok "*) continue ;; esac
    seen+="$tok " cflags+=("$tok")
  done
  sed -i -e "s|^Libs:.*|Libs: ${libs[*]}|" -e '/^Libs.private:/d' -e "s|^Cflags:.*|Cflags: ${cflags[*]}|" "$f"
}

cmake_lib() {  # cmake_lib SOURCE_DIR ARGS...
  local s=$1; shift
  rm -rf "$s/_build"
  cmake -S "$s" -B "$s/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTARNWICK_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >"$s/_build.log" 2>&1 \
    || { tail -n 30 "$s/_build.log" >&2; return 1; }
  cmake --build "$s/_build" -j "$jobs" >>"$s/_build.log" 2>&1 \
    && cmake --install "$s/_build" >>"$s/_build.log" 2>&1 \
    || { tail -n 30 "$s/_build.log" >&2; return 1; }
}

build_openssl() {
  (cd "$dir" && ./Configure mingw64 --cross-compile-prefix=$triple- no-shared no-tests \
      --prefix="$prefix" --libdir=lib >"$dir/_build.log" 2>&1 \
    && make -j "$jobs" build_libs >>"$dir/_build.log" 2>&1 \
    && make install_dev >>"$dir/_build.log" 2>&1) || { tail -n 30 "$dir/_build.log" >&2; return 1; }
}
# Without joystick, haptic and HIDAPI support, which the program does not use.
build_sdl2() {
  cmake_lib "$dir" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF \
    -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF
}
build_libzip() {
  cmake_lib "$dir" -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include
}
build_utf8proc() {
  cmake_lib "$dir" -DUTF8PROC_INSTALL=ON -DUTF8PROC_ENABLE_TESTING=OFF
}
build_fmt() {
  cmake_lib "$dir" -DFMT_TEST=OFF -DFMT_DOC=OFF
}
# Dear ImGui has no build system of its own: the core and the SDL2 and OpenGL3 backends
# as one static library, headers laid out as Debian's libimgui-dev has them.
build_imgui() {
  local o=$dir/_obj f
  mkdir -p "$o" "$prefix/include/imgui/backends"
  # 32-bit characters (code points above U+FFFF, emoji), set in its configuration
  # header so every file that includes it agrees.
  sed -i 's|^//#define IMGUI_USE_WCHAR32|#define IMGUI_USE_WCHAR32|' "$dir/imconfig.h"
  grep -q '^#define IMGUI_USE_WCHAR32' "$dir/imconfig.h"
  for f in imgui imgui_draw imgui_tables imgui_widgets imgui_demo \
           backends/imgui_impl_sdl backends/imgui_impl_opengl3 misc/cpp/imgui_stdlib; do
    $triple-g++-posix -O2 -std=c++17 -I"$dir" -I"$prefix/include/SDL2" -c "$dir/$f.cpp" \
      -o "$o/$(basename "$f").o"
  done
  rm -f "$prefix/lib/libimgui.a"
  $triple-ar rcs "$prefix/lib/libimgui.a" "$o"/*.o
  cp "$dir"/imgui.h "$dir"/imconfig.h "$dir"/imgui_internal.h "$dir"/imstb_*.h "$dir"/misc/cpp/imgui_stdlib.h \
     "$prefix/include/imgui/"
  cp "$dir"/backends/imgui_impl_sdl.h "$dir"/backends/imgui_impl_opengl3.h \
     "$dir"/backends/imgui_impl_opengl3_loader.h "$prefix/include/imgui/backends/"
}
# Glyphs by index for shaped text; COLR colour glyphs (Segoe UI Emoji) need nothing more.
build_freetype() {
  # With zlib of its own it would bring a second copy of zlib's functions.
  cmake_lib "$dir" -DFT_REQUIRE_ZLIB=ON -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}
# Shaping with the fonts' own tables, without FreeType, GLib, ICU or the Windows shapers.
build_harfbuzz() {
  cmake_lib "$dir" -DHB_HAVE_FREETYPE=OFF -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF \
    -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_DIRECTWRITE=OFF -DHB_HAVE_GDI=OFF -DHB_BUILD_UTILS=OFF \
    -DHB_BUILD_SUBSET=OFF -DHB_BUILD_TESTS=OFF
}
# FriBidi's tables are made by small programs that run here (the build machine's compiler).
build_fribidi() {
  (cd "$dir" && ./configure --host=$triple --prefix="$prefix" --libdir="$prefix/lib" --enable-static \
      --disable-shared --disable-docs CC=$triple-gcc-posix CC_FOR_BUILD=gcc >"$dir/_build.log" 2>&1 \
    && make -j "$jobs" SUBDIRS="gen.tab lib" >>"$dir/_build.log" 2>&1 \
    && make SUBDIRS="lib" install >>"$dir/_build.log" 2>&1) || { tail -n 30 "$dir/_build.log" >&2; return 1; }
}

# A library is built again when its recipe (the build function) changed, and, with
# --fresh (make windows), when Debian has a newer version of its sources.
fresh=0
[ "${2:-}" = --fresh ] && fresh=1
[ $fresh = 1 ] && fetch
missing=()
for l in "${libs[@]}"; do
  name=${l#*:}
  want="$(declare -f "build_$name" | sha256sum | cut -c1-16)"
  # built version, recipe, newest version listed then
  read -r built recipe listed_then < <(cat "$stamps/$name.source" 2>/dev/null || echo "- - -")
  if [ ! -f "$stamps/$name" ] || [ "$recipe" != "$want" ] ||
     { [ $fresh = 1 ] && [ "$listed_then" != "$(newest "${l%%:*}")" ]; }; then
    missing+=("$l")
  fi
done

for l in "${missing[@]}"; do
  pkg=${l%%:*} name=${l#*:}
  start=$(date +%s)
  echo "windows-deps: $name (from Debian's $pkg)"
  unpack "$pkg"
  "build_$name"
  rm -rf "$dir"
  echo "$version" >"$stamps/$name"
  echo "$debversion $(declare -f "build_$name" | sha256sum | cut -c1-16) $listed" >"$stamps/$name.source"
  echo "windows-deps: $name done in $(( $(date +%s) - start )) s"
done

# The licence notices name no HIDAPI: none of its code may be inside.
if x86_64-w64-mingw32-nm "$prefix/lib/libSDL2.a" 2>/dev/null | grep -Eq ' [Tt] (PLATFORM_hid_|HIDAPI_)'; then
  echo "windows-deps: the static SDL2 holds HIDAPI" >&2
  exit 1
fi

# pkg-config files as a static Windows build needs them (written again on every run).
pc=$prefix/lib/pkgconfig
# The program has its own main() and picks its subsystem itself (tests are console
# programs): no SDL2main, no SDL_main renaming, no -mwindows for every consumer.
pc_fix "$pc/sdl2.pc" "-lmingw32 -lSDL2main -mwindows -Dmain=SDL_main" "" ""
# Their headers mark functions dllimport unless told the library is static.
pc_fix "$pc/libzip.pc" "" "-DZIP_STATIC" "-lz -lbcrypt -ladvapi32"
pc_fix "$pc/libutf8proc.pc" "-DUTF8PROC_EXPORTS" "-DUTF8PROC_STATIC" ""
pc_fix "$pc/fribidi.pc" "" "-DFRIBIDI_LIB_STATIC" ""
# zlib is mingw's (libz-mingw-w64-dev), outside this prefix and without a .pc file:
# FreeType names it in its own Libs instead of requiring it.
pc_fix "$pc/freetype2.pc" "" "" "-lz"
sed -i '/^Requires/s/zlib//' "$pc/freetype2.pc"
cat >"$pc/imgui.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/imgui

Name: imgui
Description: Dear ImGui with its SDL2 and OpenGL3 backends
Version: $(cat "$stamps/imgui")
Requires: sdl2
Libs: -L\${libdir} -limgui -lopengl32 -limm32
Cflags: -I\${includedir}
PC

# The prefix may have been copied from another build folder (a second work tree): the
# installed .pc and CMake files name the folder they were built in, so point them here.
if [ -f "$stamps/prefix" ] && [ "$(cat "$stamps/prefix")" != "$prefix" ]; then
  old=$(cat "$stamps/prefix")
  { grep -rlF "$old" "$prefix/lib/pkgconfig" "$prefix/lib/cmake" 2>/dev/null || true; } | xargs -r sed -i "s|$old|$prefix|g"
fi
echo "$prefix" >"$stamps/prefix"
