#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing when all are there.
#   --package   also what `make package` and the portable build need (dpkg-dev, lintian,
#               desktop-file-utils, zip)
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config git ccache
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libzip-dev libutf8proc-dev libfmt-dev
  libimgui-dev libsdl2-dev libstb0 fonts-inter libsdbus-c++-dev libpng-dev libfontconfig-dev
  fonts-dejavu-core fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
  g++-mingw-w64-x86-64
  xvfb xdotool x11-xserver-utils imagemagick dbus-daemon iproute2 curl openssl util-linux
)
if [ "${1:-}" = --package ]; then
  packages+=(dpkg-dev lintian desktop-file-utils zip)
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
