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

# A file found clean is remembered under a key of everything its check reads: this script,
# the tool's version, .clang-tidy, the file's compile command and the contents of every
# file the compiler read for it (the build's dependency records). A later run, in another
# clone too, checks only what changed. Findings are never remembered.
cache=${TARNWICK_LINT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-lint}
mkdir -p "$cache" "$logs/key"
find "$cache" -type f -mtime +30 -delete 2>/dev/null || true
buildabs=$(cd "$build" && pwd)
printf '%s\n' "${checked[@]}" >"$logs/checked"
ninja -C "$build" -t deps >"$logs/deps" 2>/dev/null || : >"$logs/deps"
# Every file read, made absolute (the records name them relative to the build folder), hashed once.
awk -v b="$buildabs" '/^ / { p = $1; if (p !~ /^\//) p = b "/" p; print p }' "$logs/deps" | sort -u |
  xargs -r -d '\n' sha256sum 2>/dev/null >"$logs/hashes" || true
{
  sha256sum "$here/tools/lint.sh" "$here/.clang-tidy"
  "$tidy" --version
} | sed "s|$here|@|g" >"$logs/common"
awk -v root="$here" -v b="$buildabs" -v keys="$logs/key" -v common="$logs/common" '
  function rel(p) { if (p !~ /^\//) p = b "/" p; return p }
  function norm(p) { return index(p, root) == 1 ? "@" substr(p, length(root) + 1) : p }
  FILENAME == ARGV[1] { want[root "/" $0] = $0; next }
  FILENAME == ARGV[2] { h[substr($0, 67)] = substr($0, 1, 64); next }
  FILENAME == ARGV[3] {
    if ($0 ~ /^  "command": /) cmd = $0
    if ($0 ~ /^  "file": /) {
      f = $0; sub(/^  "file": "/, "", f); sub(/",?$/, "", f)
      if (f in want && match(cmd, / -o [^ ]+ /)) { obj[substr(cmd, RSTART + 4, RLENGTH - 5)] = f; cmdOf[f] = cmd }
    }
    next
  }
  /^[^ ].*: #deps / {
    t = $0; sub(/: #deps .*/, "", t)
    out = ""
    if ((t in obj) && $0 ~ /\(VALID\)$/) {
      f = obj[t]; n = want[f]; gsub("/", "_", n); out = keys "/" n
      while ((getline line < common) > 0) print line > out
      close(common)
      print norm(cmdOf[f]) > out
    }
    next
  }
  /^ / && out != "" {
    p = rel($1)
    if (!(p in h)) { close(out); system("rm -f \"" out "\""); out = ""; next }
    print norm(p), h[p] > out
    next
  }
  /^$/ && out != "" { close(out); out = "" }
' "$logs/checked" "$logs/hashes" "$db" "$logs/deps"
for k in "$logs/key"/*; do
  [ -e "$k" ] && sha256sum <"$k" | cut -c1-64 >"$k.sum"
done

# The build uses g++: clang 16 knows C++23 as c++2b and not g++'s own warning flags, and
# libstdc++ 12 offers <expected> only when the compiler reports C++20 concepts (clang 16
# reports less). One file a run: a crash of the tool costs only that file's report.
export tidy build filter logs cache
printf '%s\0' "${checked[@]}" | xargs -0 -P "$jobs" -n 1 bash -c '
  f=$1
  n=$(printf "%s" "$f" | tr / _)
  key=$(cat "$logs/key/$n.sum" 2>/dev/null || true)
  if [ -n "$key" ] && [ -e "$cache/$key" ]; then
    touch "$cache/$key" "$logs/$n.cached"
    exit 0
  fi
  if "$tidy" -p "$build" --quiet --header-filter="$filter" --warnings-as-errors="*" \
    --extra-arg=-std=c++2b --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L \
    "$f" >"$logs/$n.log" 2>&1; then
    if [ -n "$key" ]; then : >"$cache/$key"; fi
  else
    echo "$f" >"$logs/$n.log.failed"
  fi' lint
cached=$(find "$logs" -maxdepth 1 -name '*.cached' | wc -l)
[ "$cached" -gt 0 ] && echo "lint: $cached file(s) unchanged since a clean check ($cache)"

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
