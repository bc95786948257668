#!/usr/bin/env bash
# clang-format (.clang-format) over git's tracked .cpp and .h files.
#   format.sh          fails when a file is not formatted, naming the command that fixes it
#   format.sh --fix    formats them in place
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
if [ "${1:-}" = --fix ]; then fix=1; fi

# One version for everyone: another one may lay out the same code differently.
fmt=clang-format-16
if ! command -v $fmt >/dev/null; then
  echo "format: $fmt not found (tools/install-deps.sh installs it)" >&2
  exit 1
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ $fix -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 32 -P "${JOBS:-$(nproc)}" $fmt -i
  exit 0
fi

export fmt
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 32 -P "${JOBS:-$(nproc)}" bash -c '
  for f; do $fmt "$f" | cmp -s - "$f" || printf "%s\n" "$f"; done' format | sort)
if [ ${#bad[@]} -eq 0 ]; then
  echo "format: ${#files[@]} files formatted"
  exit 0
fi
{
  echo "format: ${#bad[@]} of ${#files[@]} files are not formatted:"
  printf '  %s\n' "${bad[@]}"
  echo "Fix with (in $(pwd)):"
  printf '  %s -i' "$fmt"
  printf ' %q' "${bad[@]}"
  printf '\n'
} >&2
exit 1
