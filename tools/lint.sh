#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) with the compile commands of a build, in parallel
# over files. Fails on any finding and on any file the tool cannot read.
#   lint.sh [BUILD_DIR] [FILE...]   the given .cpp files, or those changed against main
#                                   (or against the last commit where there is no main)
#   lint.sh --all [BUILD_DIR]       every tracked .cpp file the build compiles (`make test`)
# JOBS sets how many files are checked at once (default: every core).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
all=0
if [ "${1:-}" = --all ]; then all=1; shift; fi
build=${1:-build}
shift || true
jobs=${JOBS:-$(nproc)}

tidy=$(command -v clang-tidy-16 || true)
if [ -z "$tidy" ] && [ $all -eq 0 ]; then
  bash tools/install-deps.sh || true
  tidy=$(command -v clang-tidy-16 || true)
fi
if [ -z "$tidy" ]; then
  echo "lint: clang-tidy-16 not found (tools/install-deps.sh installs it)" >&2
  exit 1
fi
db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
  echo "lint: $db missing: configure first (make $build/build.ninja)" >&2
  exit 1
fi

if [ $all -eq 1 ]; then
  mapfile -t files < <(git ls-files -- '*.cpp')
elif [ $# -gt 0 ]; then
  files=("$@")
else
  ref=HEAD~
  for r in origin/main main; do
    if git rev-parse --verify -q "$r" >/dev/null; then
      ref=$(git merge-base HEAD "$r")
      break
    fi
  done
  mapfile -t files < <({
    git diff --name-only --diff-filter=AMR "$ref" -- '*.cpp'
    git ls-files --others --exclude-standard -- '*.cpp'
  } | sort -u)
fi

# Only files this build compiles: the Windows variants and the fuzz targets have builds of
# their own.
checked=()
skipped=0
for f in "${files[@]}"; do
  if grep -qF "\"file\": \"$here/$f\"" "$db"; then checked+=("$f"); else skipped=$((skipped + 1)); fi
done
if [ ${#checked[@]} -eq 0 ]; then
  echo "lint: no .cpp files of this build to check"
  exit 0
fi
echo "lint: clang-tidy-16 on ${#checked[@]} file(s), $jobs at a time ($skipped not in $build)"

# Findings only in the tree's own sources and headers, not in generated ones under the
# build folders (a build setting left empty reads as a redundant initialisation there).
root_re=$(printf '%s' "$here" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
filter="^$root_re/(src|tests|bench|fuzz|tools)/"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# The build uses g++: clang 16 knows C++23 as c++2b and not g++'s own warning flags, and
# libstdc++ 12 offers <expected> only when the compiler reports C++20 concepts (clang 16
# reports less). One file a run: a crash of the tool costs only that file's report.
export tidy build filter logs
printf '%s\0' "${checked[@]}" | xargs -0 -P "$jobs" -n 1 bash -c '
  f=$1
  log="$logs/$(printf "%s" "$f" | tr / _).log"
  "$tidy" -p "$build" --quiet --header-filter="$filter" --warnings-as-errors="*" \
    --extra-arg=-std=c++2b --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L \
    "$f" >"$log" 2>&1 || echo "$f" >"$log.failed"' lint

failed=("$logs"/*.failed)
if [ ! -e "${failed[0]}" ]; then
  echo "lint: no findings"
  exit 0
fi
for m in "${failed[@]}"; do
  echo "---- $(cat "$m")"
  grep -v -e '^[0-9]* warnings\? \(and [0-9]* errors\? \)\?generated\.$' -e '^Suppressed [0-9]* warnings' \
    -e '^Use -header-filter=' -e '^[0-9]* warnings\? treated as errors\?$' "${m%.failed}"
done
echo "lint: findings in ${#failed[@]} file(s) (a finding in a header shows once per file that includes it);" \
  "see .clang-tidy for the checks and why they were chosen" >&2
exit 1
