# Fetching Debian 12's own source packages without touching the machine's apt
# configuration; sourced by the scripts that build libraries from them.
# The caller sets apt (apt's private state folder) and src (where sources land).

# A private deb-src list for bookworm on the machine's own mirror; /etc/apt stays as it is.
aptopts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
         -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root)
fetch() {
  if [ ! -f "$apt/sources.list" ]; then
    local mirror
    mirror=$(apt-cache policy | awk '$3 == "bookworm/main" && $2 ~ /^https?:/ {print $2; exit}')
    if [ -z "$mirror" ]; then
      echo "windows-deps: no bookworm mirror in the machine's apt configuration (run apt-get update)" >&2
      exit 1
    fi
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
      >"$apt/sources.list.new"
    mv "$apt/sources.list.new" "$apt/sources.list"
  fi
  apt-get "${aptopts[@]}" -q update >/dev/null
}

# unpack DEBIAN_PACKAGE: sets dir to the unpacked source (upstream code, no Debian
# patches) and version to its upstream version.
unpack() {
  local dsc
  dsc=$(ls "$src"/"$1"_*.dsc 2>/dev/null | head -n1 || true)
  if [ -z "$dsc" ]; then
    [ -f "$apt/fetched" ] || { fetch; touch "$apt/fetched"; }
    (cd "$src" && apt-get "${aptopts[@]}" -q source --download-only "$1" >/dev/null)
    dsc=$(ls "$src"/"$1"_*.dsc | head -n1)
  fi
  dir=$src/$1
  version=${dsc##*_}; version=${version%.dsc}; version=${version%-*}; version=${version%+*}
  rm -rf "$dir"
  # apt checked the files against the signed archive; the uploader's key is not here.
  dpkg-source -q -x --skip-patches "$dsc" "$dir" >"$src/$1.unpack.log" 2>&1 \
    || { cat "$src/$1.unpack.log" >&2; return 1; }
}
