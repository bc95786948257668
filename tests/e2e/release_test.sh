#!/usr/bin/env bash
# tools/release.sh refuses a private key inside the work tree or any git repository, and a
# version that is not dotted numbers, before it builds or writes anything.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v git >/dev/null || { echo "skipped: needs git"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-release-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect <message part> <arguments...>: fails with that message and leaves dist/ alone.
expect() {
  local want=$1; shift
  local before after out
  before=$(ls -l --time-style=+%s.%N "$here/dist" 2>/dev/null)
  out=$(bash "$here/tools/release.sh" "$@" 2>&1) && fail "release.sh $* succeeded"
  [[ $out == *"$want"* ]] || fail "release.sh $*: '$out' does not say '$want'"
  after=$(ls -l --time-style=+%s.%N "$here/dist" 2>/dev/null)
  [ "$before" = "$after" ] || fail "release.sh $* changed dist/"
  echo "refused: $out"
}

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/key.pem" 2>/dev/null || fail "key"
if git -C "$here" rev-parse >/dev/null 2>&1; then
  expect "inside the work tree" --linux-only 9.9.9 "$here/tools/release-test-key.pem"
  expect "inside the work tree" --linux-only 9.9.9 "$here/../$(basename "$here")/README.md"
fi
mkdir "$work/repo" && git -C "$work/repo" init -q && cp "$work/key.pem" "$work/repo/key.pem"
expect "inside a git repository" --linux-only 9.9.9 "$work/repo/key.pem"
expect "is not dotted numbers" --linux-only 9.9.9-beta "$work/key.pem"
expect "must begin with https://" --linux-only --url http://example.org/ 9.9.9 "$work/key.pem"
echo "ok"
