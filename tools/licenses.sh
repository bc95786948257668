#!/usr/bin/env bash
# The licence notices of what a build of the program holds, all from packaging/licenses:
#
#   tools/licenses.sh deb       the Debian package's copyright file (copyright-format 1.0)
#   tools/licenses.sh linux     "LIZENZEN.txt" of the portable Linux archive
#   tools/licenses.sh windows   "LIZENZEN.txt" of the Windows archive
#   tools/licenses.sh linux windows   the same for an archive holding both programs
#
# writes to standard output. Licence texts are files of packaging/licenses or, for the
# long common ones, /usr/share/common-licenses: the Debian file points there, the
# archives carry the whole text (their readers have no such folder).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
src=$here/packaging/licenses
die() { echo "licenses: $*" >&2; exit 1; }
usage() { die "usage: licenses.sh deb | licenses.sh linux|windows..."; }
[ $# -ge 1 ] || usage
target=$1
[ "$target" != deb ] || [ $# = 1 ] || usage
for t in "$@"; do case "$t" in deb | linux | windows) ;; *) usage ;; esac; done

# The paragraphs of these builds, one after the other, separated by empty lines.
paragraphs=$(grep -v '^#' "$src/components" | awk -v ts="$*" '
  BEGIN { RS = ""; ORS = "\n\n"; nt = split(ts, t, " ") }
  { n = split($0, line, "\n")
    for (i = 1; i <= n; i++) for (j = 1; j <= nt; j++) if (line[i] ~ "^In:.*[ :]" t[j] "( |$)") { print; next } }')
[ -n "$paragraphs" ] || die "no component is part of the $* build"

# Every licence named, once: "Expat and Unicode" is two, "GPL-3+ with X exception" is GPL-3+.
licences=$(sed -n 's/^License: //p' <<<"$paragraphs" | sed 's/ with [^ ]* exception//; s/ and /\n/g; s/ or /\n/g' | awk '!seen[$0]++')
text_of() {  # licence: its file
  if [ -f "$src/$1" ]; then echo "$src/$1"; return; fi
  local common=/usr/share/common-licenses/${1%+}
  [ -f "$common" ] || die "no text for licence $1 (neither $src/$1 nor $common)"
  echo "$common"
}
for licence in $licences; do text_of "$licence" >/dev/null; done

field() {  # paragraph, field name: its value, continuation lines joined
  awk -v f="$2" '$0 ~ "^" f ": " { sub("^" f ": ", ""); v = $0; on = 1; next }
                 on && /^ / { sub(/^ /, ""); v = v " " $0; next } { on = 0 } END { print v }' <<<"$1"
}

if [ "$target" = deb ]; then
  cat <<'EOF'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarnwick
Comment: The paragraphs after the first name what the program compiles in or links;
 their "files" are those parts, not files of this package.

Files: *
Copyright: the Tarnwick authors
License: Tarnwick
 No licence for Tarnwick itself has been chosen yet: all rights reserved.

EOF
  awk '/^(Name|In|Hinweis): / { skip = 1; next } /^ / && skip { next } { skip = 0; print }' <<<"$paragraphs"
  for licence in $licences; do
    echo
    echo "License: $licence"
    file=$(text_of "$licence")
    if [[ $file == /usr/share/common-licenses/* ]]; then
      echo " On Debian systems the full text is in $file."
    else
      sed 's/^$/./; s/^/ /' "$file"
    fi
  done
  exit 0
fi

rule='========================================================================'
echo "Tarnwick – Lizenzen der enthaltenen Software"
echo "$rule"
echo
echo "Tarnwick selbst: alle Rechte vorbehalten (noch ohne Lizenz)."
echo
echo "Das Programm enthält die folgende Software anderer Urheber. Die Texte der"
echo "genannten Lizenzen folgen weiter unten im Wortlaut."
while IFS= read -r -d $'\x1e' para; do
  [ -n "$para" ] || continue
  echo
  field "$para" Name
  echo "  Copyright: $(field "$para" Copyright)"
  echo "  Lizenz: $(field "$para" License | sed 's/ and / und /g; s/ or / oder /g')"
  note=$(field "$para" Hinweis)
  [ -z "$note" ] || echo "  Hinweis: $note"
done < <(awk 'BEGIN { RS = ""; ORS = "\x1e" } { print }' <<<"$paragraphs")
for licence in $licences; do
  echo
  echo
  echo "$rule"
  echo "Lizenz: $licence"
  echo "$rule"
  echo
  cat "$(text_of "$licence")"
done
