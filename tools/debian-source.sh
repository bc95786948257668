# Fetching Debian 12's own source packages without touching the machine's apt
# configuration; sourced by the scripts that build libraries from them.
# The caller sets apt (apt's private state folder) and src (where sources land).

# A private deb-src list for bookworm and bookworm-security on the machine's own
# mirrors; /etc/apt stays as it is.
aptopts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
         -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root)
fetch() {
  if ! grep -q bookworm-security "$apt/sources.list" 2>/dev/null; then
    local mirror security
    mirror=$(apt-cache policy | awk '$3 == "bookworm/main" && $2 ~ /^https?:/ {print $2; exit}')
    security=$(apt-cache policy | awk '$3 == "bookworm-security/main" && $2 ~ /^https?:/ {print $2; exit}')
    if [ -z "$mirror" ] || [ -z "$security" ]; then
      echo "debian-source: no bookworm and bookworm-security mirrors in the machine's apt configuration (run apt-get update)" >&2
      exit 1
    fi
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    # The security fixes too: apt takes the newest version of both.
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' "$mirror" \
      >"$apt/sources.list.new"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm-security main\n' "$security" \
      >>"$apt/sources.list.new"
    mv "$apt/sources.list.new" "$apt/sources.list"
  fi
  apt-get "${aptopts[@]}" -q update >/dev/null
  touch "$apt/fetched"
}

# The newest Debian version of a source package in the private lists.
newest() { apt-cache "${aptopts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1; }

# unpack DEBIAN_PACKAGE: sets dir to the unpacked source of the newest version (with
# Debian's patches, where the security fixes are), version to its upstream version,
# debversion to Debian's and listed to the newest version the lists name.
unpack() {
  local dsc
  dsc=$(ls "$src"/"$1"_*.dsc 2>/dev/null | head -n1 || true)
  [ -f "$apt/fetched" ] || fetch
  listed=$(newest "$1")
  debversion=$listed
  # Sources of another version go: the newest (with the security fixes) is built.
  if [ -n "$dsc" ] && [ "$(basename "$dsc")" != "$1_${listed#*:}.dsc" ]; then
    rm -f "$src"/"$1"_*
    dsc=""
  fi
  if [ -z "$dsc" ]; then
    # A mirror may list a version it does not (yet) serve: then the newest one it serves.
    local v
    for v in $(apt-cache "${aptopts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
      if (cd "$src" && apt-get "${aptopts[@]}" -q source --download-only "$1=$v" >/dev/null 2>&1); then
        debversion=$v
        break
      fi
      rm -f "$src"/"$1"_*
      echo "debian-source: the mirror lists $1 $v but does not serve it" >&2
    done
    dsc=$(ls "$src"/"$1"_*.dsc | head -n1)
  fi
  dir=$src/$1
  version=${dsc##*_}; version=${version%.dsc}; version=${version%-*}; version=${version%+*}
  rm -rf "$dir"
  # apt checked the files against the signed archive; the uploader's key is not here.
  dpkg-source -q -x "$dsc" "$dir" >"$src/$1.unpack.log" 2>&1 \
    || { cat "$src/$1.unpack.log" >&2; return 1; }
}
