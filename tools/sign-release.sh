#!/usr/bin/env bash
# Signs Tarnwick's release list so that the program accepts it.
#
#   tools/sign-release.sh keygen KEY            make a new P-256 key pair; KEY gets the private key
#                                               (never inside a git repository), the public key PEM
#                                               is printed: put it into the file that the build
#                                               setting TARNWICK_MANIFEST_KEY_FILE names
#   tools/sign-release.sh sign KEY latest.json  write latest.json.sig next to the list
#   tools/sign-release.sh pubkey KEY            print the public key PEM of KEY again
#   tools/sign-release.sh verify PUB latest.json  check latest.json.sig with the public key PEM file PUB
#
# The signature file holds Base64 (standard alphabet, padded, one line) of the DER-encoded
# ECDSA signature over the SHA-256 digest of the exact bytes of latest.json.
set -euo pipefail

die() { echo "sign-release: $*" >&2; exit 1; }
usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

command -v openssl >/dev/null || die "the openssl command is missing"

# Refuses a private key path inside any git work tree, this repository included.
check_outside_git() {
  local dir
  dir=$(dirname -- "$1")
  [ -d "$dir" ] || die "folder $dir does not exist"
  if git -C "$dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    die "$1 lies inside a git repository; keep the private key elsewhere"
  fi
}

check_p256() {
  openssl pkey -in "$1" -noout -text 2>/dev/null | grep -q "ASN1 OID: prime256v1" \
    || die "$1 is not an ECDSA P-256 private key"
}

cmd=${1:-}
case "$cmd" in
  keygen)
    [ $# -eq 2 ] || usage
    key=$2
    [ -e "$key" ] && die "$key exists already; not overwritten"
    check_outside_git "$key"
    (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$key" 2>/dev/null) \
      || die "could not create $key"
    openssl pkey -in "$key" -pubout
    ;;
  pubkey)
    [ $# -eq 2 ] || usage
    check_p256 "$2"
    openssl pkey -in "$2" -pubout
    ;;
  sign)
    [ $# -eq 3 ] || usage
    key=$2
    list=$3
    [ -f "$list" ] || die "$list not found"
    check_p256 "$key"
    der=$(mktemp)
    pub=$(mktemp)
    trap 'rm -f "$der" "$pub"' EXIT
    openssl dgst -sha256 -sign "$key" -out "$der" "$list"
    openssl pkey -in "$key" -pubout -out "$pub"
    # Check the signature before handing it out.
    openssl dgst -sha256 -verify "$pub" -signature "$der" "$list" >/dev/null || die "the new signature does not verify"
    openssl base64 -A -in "$der" > "$list.sig.tmp"
    echo >> "$list.sig.tmp"
    mv "$list.sig.tmp" "$list.sig"
    echo "signed: $list.sig" >&2
    ;;
  verify)
    [ $# -eq 3 ] || usage
    pub=$2
    list=$3
    [ -f "$list.sig" ] || die "$list.sig not found"
    der=$(mktemp)
    trap 'rm -f "$der"' EXIT
    tr -d ' \t\r\n' < "$list.sig" | openssl base64 -d -A -out "$der"
    openssl dgst -sha256 -verify "$pub" -signature "$der" "$list"
    ;;
  *)
    usage
    ;;
esac
