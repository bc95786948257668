#!/usr/bin/env bash
# Compiles Windows-only sources with the mingw-w64 cross compiler, so that code which
# the Linux build never sees cannot rot.
#   cross-compile-windows.sh OUTDIR SRCROOT FILE...
set -euo pipefail
out=$1 root=$2
shift 2

# The posix thread model has the full standard library (std::thread, std::mutex).
cxx=""
for c in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "x86_64-w64-mingw32-g++ not found: install g++-mingw-w64-x86-64 (tools/install-deps.sh)" >&2
  exit 1
fi

mkdir -p "$out"
# Header-only libraries (and, for a compile check only, the declarations of OpenSSL, ImGui and
# {fmt}) through links in a folder of their own: adding /usr/include itself would let Linux
# headers shadow mingw's.
inc="$out/include"
mkdir -p "$inc/openssl"
for d in boost imgui fmt; do
  if [ -e "/usr/include/$d" ]; then ln -sfn "/usr/include/$d" "$inc/$d"; fi
done
for h in /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h; do
  if [ -e "$h" ]; then ln -sf "$h" "$inc/openssl/$(basename "$h")"; fi
done
for f in "$@"; do
  obj="$out/$(basename "${f%.cpp}").obj"
  echo "$cxx -std=c++23 -c $f"
  "$cxx" -std=c++23 -Wall -Wextra -Wpedantic -Wshadow -Werror -Wno-mismatched-new-delete -D_WIN32_WINNT=0x0A00 \
    -DBOOST_ASIO_NO_DEPRECATED -DBOOST_ASIO_DISABLE_BOOST_COROUTINE -I"$root/src" -isystem "$inc" -isystem "$inc/imgui" -c "$root/$f" -o "$obj"
done
echo "compiled $# Windows source(s)"
