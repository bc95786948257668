#!/usr/bin/env bash
# A delay-import library for one system DLL, from mingw's import library of it: the same
# functions, but the DLL is loaded at the first call (through LoadLibrary, after the
# program restricted the search to System32) instead of by the loader at start, which
# looks in the program's own folder first.
#   delaylib.sh DLLTOOL NM IMPORTLIB DLLNAME OUT
set -euo pipefail
dlltool=$1 nm=$2 implib=$3 dll=$4 out=$5
def=$out.def
syms=$("$nm" "$implib")
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  # Functions have a thunk (T) beside their import pointer; data has the pointer alone.
  grep -o ' I __imp_[A-Za-z0-9_@?$]*$' <<<"$syms" | sed 's/^ I __imp_//' | sort -u | while read -r name; do
    if grep -q " T $name\$" <<<"$syms"; then echo "$name"; else echo "$name DATA"; fi
  done
} >"$def"
rm -f "$out"
"$dlltool" --input-def "$def" --dllname "$dll" --output-delaylib "$out"
