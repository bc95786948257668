#!/usr/bin/env bash
# tools/release.sh refuses a private key inside the work tree or any git repository, a
# version that is not dotted numbers or not the sources' version, a key that does not
# belong to the manifest key built in, and a work tree with uncommitted changes, before it
# builds or writes anything.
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

# The version is the sources' own; the key must belong to the manifest key built in.
version=$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\) .*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
expect "the sources are version $version, not 9.9.9" --linux-only 9.9.9 "$work/key.pem"
expect "is not the private key of the manifest key" --linux-only "$version" "$work/key.pem"
openssl pkey -in "$work/key.pem" -pubout -out "$work/pub.pem" 2>/dev/null || fail "public key"
other=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-release-XXXXXX")
trap 'rm -rf "$work" "$other"' EXIT
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$other/key.pem" 2>/dev/null || fail "key"
expect "is not the private key of the manifest key" --linux-only --manifest-key "$work/pub.pem" "$version" "$other/key.pem"

# A change not committed: refused in a copy of the sources with one.
if git -C "$here" rev-parse HEAD >/dev/null 2>&1; then
  git clone -q --no-hardlinks "$here" "$work/clone" || fail "clone"
  # The release command under test, committed there (it may not be committed here yet).
  cp "$here/tools/release.sh" "$work/clone/tools/release.sh"
  git -C "$work/clone" -c user.name=Test -c user.email=test@example.invalid commit -qam "release.sh under test" \
    --allow-empty || fail "commit"
  [ -z "$(git -C "$work/clone" status --porcelain)" ] || fail "the copy is not clean before the change"
  echo "# local change" >>"$work/clone/README.md"
  here=$work/clone expect "uncommitted changes" --linux-only --manifest-key "$work/pub.pem" "$version" "$work/key.pem"
fi
echo "ok"
