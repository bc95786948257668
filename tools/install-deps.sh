#!/usr/bin/env bash
# Installs the Debian 12 packages a step needs; does nothing when all are there.
#   (no option)  what `make test` needs: every build it runs and every test tool
#   --run        only what building and running the Linux program needs (`make run`)
#   --package    also what `make package` and the portable build need (lintian,
#                desktop-file-utils, zip)
#   --windows    only what `make windows` needs (cross compilers, Wine, the tools that
#                fetch and build the Windows libraries from Debian's sources)
set -euo pipefail

# The Windows program: mingw-w64 with posix threads, zlib for it, Wine for its tests,
# dpkg-dev to unpack source packages, NSIS for the installer.
windows=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine dpkg-dev nsis
)

# The Linux program: compiler, build tools and the libraries it links.
run=(
  g++ cmake ninja-build make pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libzip-dev libutf8proc-dev libfmt-dev
  libsdl2-dev libx11-dev fonts-inter libsystemd-dev libpng-dev libfontconfig-dev libfreetype-dev
  libharfbuzz-dev libfribidi-dev
  libstb-dev  # stb_image for the window's icon, header only (also in the Windows build)
  dpkg-dev  # Dear ImGui is compiled from Debian's source (tools/imgui-source.sh)
)

packages=(
  "${run[@]}" ccache
  fonts-noto-core fonts-noto-color-emoji  # the scripts and emoji the tests and screenshots show
  libsdbus-c++-dev  # only the tests' fake portal and notification service
  fonts-dejavu-core fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
  "${windows[@]}"
  xvfb xdotool x11-xserver-utils imagemagick dbus-daemon iproute2 curl openssl util-linux e2fsprogs
)
if [ "${1:-}" = --run ]; then
  packages=("${run[@]}")
elif [ "${1:-}" = --package ]; then
  packages+=(lintian desktop-file-utils zip)
elif [ "${1:-}" = --windows ]; then
  packages=(g++ cmake ninja-build make pkg-config git ccache libboost1.81-dev libpng-dev fonts-inter
            googletest xvfb xdotool imagemagick iproute2 util-linux "${windows[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
