#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build folder for a number of seconds each.
#   tools/fuzz.sh BUILD SECONDS          long run on a growing corpus under BUILD/corpus
#   tools/fuzz.sh --seeds BUILD SECONDS  short run from the committed seeds only, quiet
# FUZZ_TARGETS="offer settings" limits the run to those targets. The targets, each with its
# largest input, are listed in fuzz/targets; fuzz/<target>.dict is its dictionary.
# The committed seed corpus (fuzz/corpus/<target>) is only read; new inputs go to scratch
# folders under BUILD, crashes to BUILD/crashes. Fails when any target fails.
set -uo pipefail
seeds=0
if [ "${1:-}" = "--seeds" ]; then seeds=1; shift; fi
build=${1:?build folder}
seconds=${2:?seconds}
src=$(cd "$(dirname "$0")/.." && pwd)
declare -A maxlen
while read -r name len; do
  case "$name" in "" | \#*) continue ;; esac
  maxlen[$name]=$len
done <"$src/fuzz/targets"
all=$(grep -v '^#' "$src/fuzz/targets" | awk 'NF { print $1 }')
targets=(${FUZZ_TARGETS:-$all})

# Stack traces need a symbolizer; any LLVM version reads the debug information.
for s in llvm-symbolizer-16 llvm-symbolizer llvm-symbolizer-14; do
  if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v "$s")}; break; fi
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/crashes" "$build/logs"
failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  seed="$src/fuzz/corpus/$t"
  log="$build/logs/$t.log"
  if [ $seeds -eq 1 ]; then
    work=$(mktemp -d "$build/seeds-$t.XXXXXX")
    corpus=("$work" "$seed")
  else
    work="$build/corpus/$t"
    mkdir -p "$work"
    cp -n "$seed"/* "$work"/ 2>/dev/null || true
    corpus=("$work")
    echo "== fuzz $t (${seconds}s)"
  fi
  opts=(-max_len="${maxlen[$t]:?$t is not in fuzz/targets}")
  [ -f "$src/fuzz/$t.dict" ] && opts+=(-dict="$src/fuzz/$t.dict")
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" "${opts[@]}" \
    "${corpus[@]}" >"$log" 2>&1
  rc=$?
  [ $seeds -eq 1 ] && rm -rf "$work"
  if [ $rc -ne 0 ]; then
    failed+=("$t")
    echo "fuzz $t failed (exit $rc); its log $log ends:"
    tail -n 40 "$log"
  elif [ $seeds -eq 0 ]; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -n 2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
[ $seeds -eq 1 ] && echo "== Fuzz targets: ${#targets[@]} ran ${seconds}s each from their seeds, no findings"
exit 0
