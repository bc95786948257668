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
for f in "$@"; do
  obj="$out/$(basename "${f%.cpp}").obj"
  echo "$cxx -std=c++23 -c $f"
  "$cxx" -std=c++23 -Wall -Wextra -Wpedantic -Wshadow -Werror -I"$root/src" -c "$root/$f" -o "$obj"
done
echo "compiled $# Windows source(s)"
