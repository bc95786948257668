#!/usr/bin/env bash
# The Windows program: cross-builds BUILD/Tarnwick.exe with mingw-w64 (libraries from
# tools/windows-deps.sh) and writes DIST/Tarnwick-<version>-windows.zip holding
# "Tarnwick/Tarnwick.exe", the member the updater takes, and the installer
# DIST/Tarnwick-<version>-setup.exe (NSIS), tried under Wine.
#   windows-build.sh [BUILD [DIST [VERSION]]]     (defaults: build-win, dist, the build's version)
#   windows-build.sh --configure BUILD            only the libraries and the configured tree
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
configure_only=0
if [ "${1:-}" = --configure ]; then configure_only=1; shift; fi
build=$(realpath -m "${1:-build-win}")
dist=$(realpath -m "${2:-$here/dist}")
version=${3:-}
jobs=${JOBS:-$(nproc)}
die() { echo "windows: $*" >&2; exit 1; }

# A release build takes Debian's newest sources (security fixes); the tests' build only
# checks what is there.
if [ $configure_only = 1 ]; then
  bash "$here/tools/windows-deps.sh" "$build"
else
  bash "$here/tools/windows-deps.sh" "$build" --fresh
fi

args=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DTARNWICK_WIN_DEPS="$build/deps"
      -DCMAKE_BUILD_TYPE=Release)
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here} CCACHE_NOHASHDIR=1
fi
[ -n "$version" ] && args+=(-DTARNWICK_VERSION="$version")
# tools/release.sh names the release's public key this way.
key=${TARNWICK_MANIFEST_KEY_FILE:-}
[ -n "$key" ] && args+=(-DTARNWICK_MANIFEST_KEY_FILE="$key")
if [ ! -f "$build/build.ninja" ] || [ -n "$version" ] || [ -n "$key" ]; then
  cmake -S "$here" -B "$build" -G Ninja "${args[@]}" >/dev/null
fi
[ $configure_only = 1 ] && exit 0

cmake --build "$build" -j "$jobs" --target Tarnwick window_probe
exe=$build/Tarnwick.exe

# Nothing may be needed beside the program file, and the loader may look for nothing
# there: at start only KnownDLLs, which always come from System32 (the program's other
# system DLLs are delay-loaded after it restricted the search, cmake/windows.cmake).
known_dlls='^(advapi32|clbcatq|combase|comdlg32|coml2|difxapi|gdi32|gdiplus|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|shlwapi|user32|wldap32|ws2_32)\.dll$'
while read -r dll; do
  echo "${dll,,}" | grep -Eq "$known_dlls" || die "Tarnwick.exe imports $dll at start, which the loader would also look for beside it"
done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
# (The headers are read whole first: grep -q ending early would fail the pipe.)
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q '^Subsystem\s*00000002' <<<"$headers" || die "Tarnwick.exe is not a windowed program"

[ -n "$version" ] || version=$(sed -n 's/^TARNWICK_VERSION:STRING=//p' "$build/CMakeCache.txt")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/Tarnwick" "$dist"
x86_64-w64-mingw32-strip -o "$stage/Tarnwick/Tarnwick.exe" "$exe"
bash "$here/tools/licenses.sh" windows >"$stage/Tarnwick/LIZENZEN.txt"
zip=$dist/Tarnwick-$version-windows.zip
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip Tarnwick/Tarnwick.exe Tarnwick/LIZENZEN.txt)
echo "windows: $zip"

# The installer, then under Wine: a silent install, the installed program's start (its
# data in the application-data folder) and the uninstall.
command -v makensis >/dev/null || die "needs makensis (tools/install-deps.sh --windows)"
setup=$dist/Tarnwick-$version-setup.exe
parts=$(grep -Eo '[0-9]+' <<<"$version" | head -n4 | paste -sd.)
while [ "$(tr -cd . <<<"$parts" | wc -c)" -lt 3 ]; do parts+=.0; done
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DVERSION4=$parts" "-DEXE=$stage/Tarnwick/Tarnwick.exe" \
  "-DLICENSES=$stage/Tarnwick/LIZENZEN.txt" "-DICON=$build/src/ui/tarnwick.ico" "-DOUTFILE=$setup" \
  "$here/packaging/windows/tarnwick.nsi" || die "makensis failed"
echo "windows: $setup"
bash "$here/tools/windows-test.sh" "$build" --run bash "$here/tests/e2e/installer_test.sh" "$setup" "$version" \
  "$build/tests/entry/window_probe.exe" ||
  die "the installer test under Wine failed"
