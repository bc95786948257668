#!/usr/bin/env bash
# Unpacks Debian 12's source of Dear ImGui once into DIR/imgui (default build-src), for
# the builds that compile it themselves: Debian's libimgui.a has 16-bit characters, which
# drop every code point above U+FFFF (emoji). Prints the folder.
#   imgui-source.sh [DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
top=$(realpath -m "${1:-$here/build-src}")
apt=$top/apt
src=$top
mkdir -p "$src"
if [ ! -f "$top/imgui/imgui.cpp" ] || [ ! -f "$top/imgui.version" ]; then
  source "$here/tools/debian-source.sh"
  unpack imgui >&2
  echo "$version" >"$top/imgui.version"
fi
# 1.86's OpenGL loader loads 54 functions into an array of 53 (the union's other member
# holds 54, so it stays in the object, but it is an out-of-bounds write that
# UndefinedBehaviorSanitizer stops the program for). Fixed upstream in 1.87.
sed -i 's/GL3WglProc ptr\[53\];/GL3WglProc ptr[54];/' "$top/imgui/backends/imgui_impl_opengl3_loader.h"
echo "$top/imgui"
