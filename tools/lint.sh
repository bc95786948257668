#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) on the .cpp files changed against main, or against
# the last commit where there is no main, with the build's compile commands. It reports;
# it never fails the build.
#   lint.sh [BUILD_DIR] [FILE...]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build}
shift || true

tidy=$(command -v clang-tidy-16 || true)
if [ -z "$tidy" ]; then
  bash tools/install-deps.sh || true
  tidy=$(command -v clang-tidy-16 || true)
fi
if [ -z "$tidy" ]; then
  echo "lint: clang-tidy-16 not found (tools/install-deps.sh installs it)"
  exit 0
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json missing: configure first (make $build/build.ninja)"
  exit 0
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  ref=HEAD~
  for r in origin/main main; do
    if git rev-parse --verify -q "$r" >/dev/null; then ref=$(git merge-base HEAD "$r"); break; fi
  done
  mapfile -t files < <({ git diff --name-only --diff-filter=AMR "$ref" -- '*.cpp'
                         git ls-files --others --exclude-standard -- '*.cpp'; } | sort -u)
fi

# Only files this build compiles (Windows variants are not in it).
checked=()
for f in "${files[@]}"; do
  if grep -q "\"file\": \"$here/$f\"" "$build/compile_commands.json"; then checked+=("$f"); else echo "lint: $f is not in this build, skipped"; fi
done
if [ ${#checked[@]} -eq 0 ]; then
  echo "lint: no changed .cpp files in this build"
  exit 0
fi

echo "lint: clang-tidy-16 on ${#checked[@]} file(s)"
# The build uses g++: clang 16 knows C++23 as c++2b and not g++'s own warning flags, and
# libstdc++ 12 offers <expected> only when the compiler reports C++20 concepts (clang 16
# reports less).
# One file a run: a crash of the tool costs only that file's report.
for f in "${checked[@]}"; do
  "$tidy" -p "$build" --quiet \
    --extra-arg=-std=c++2b --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L \
    "$f" 2>&1 | grep -v '^[0-9]* warnings\? generated\.$' || true
done
echo "lint: done (reports only)"
exit 0
