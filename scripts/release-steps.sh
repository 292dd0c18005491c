# shellcheck shell=bash
# The steps of a release that scripts/release.sh and the gate's release stage share: the
# source tarball, the packages of a build folder, and the checks of what came out. Sourced;
# defines only functions. Each check prints what it found and returns 1 with a FAIL line.

# The version in CMake's project(), the one place it is written (FILE: a CMakeLists.txt).
release_version() {
  sed -n 's/^project(Padwise VERSION \([0-9][0-9.]*\) .*/\1/p' "$1"
}

# padwise-VERSION.tar.gz: the files of COMMIT under padwise-VERSION/, as git orders them and
# with the commit's time; gzip -n leaves out its own name and time.
#
#   release_source REPO COMMIT VERSION OUT
release_source() {
  git -C "$1" archive --format=tar --prefix="padwise-$3/" "$2" | gzip -9n >"$4"
}

# The tarball holds exactly the files git holds at COMMIT, and nothing else.
#
#   release_check_source TARBALL REPO COMMIT VERSION
release_check_source() {
  local listed held
  listed=$(tar -tzf "$1" | grep -v '/$' | sed "s|^padwise-$4/||" | LC_ALL=C sort)
  held=$(git -C "$2" ls-tree -r --name-only "$3" | LC_ALL=C sort)
  if [ "$listed" != "$held" ]; then
    diff <(echo "$held") <(echo "$listed") | head -n 20 >&2 || true
    echo "FAIL: $1 does not hold the files git holds at $3 (< git, > tarball)" >&2
    return 1
  fi
  echo "$(basename "$1"): the $(wc -l <<<"$listed") files of git ls-tree $3"
}

# The .deb of a linux build folder, with what it installs built first (the program and the
# compressed docs; not the tests).
release_pack_linux() {
  { cmake --build "$1" --target padwise padwise_docs &&
      (cd "$1" && cpack -G DEB --config CPackConfig.cmake); } >"$1/release-deb.log" 2>&1 ||
    { tail -n 20 "$1/release-deb.log" >&2; return 1; }
}

# The zip and the installer of a windows build folder, through its own targets.
release_pack_windows() {
  cmake --build "$1" --target package-zip package-installer >"$1/release-win32.log" 2>&1 ||
    { tail -n 20 "$1/release-win32.log" >&2; return 1; }
}

# Two copies of each file are the same bytes; of a pair that differs, the first bytes apart.
#
#   release_compare DIR_A DIR_B NAME...
release_compare() {
  local a=$1 b=$2 name rc=0
  shift 2
  for name in "$@"; do
    if cmp -s "$a/$name" "$b/$name"; then
      echo "$name: the same bytes twice ($(sha256sum <"$a/$name" | cut -c1-16))"
    else
      echo "FAIL: $name differs between $a and $b:" >&2
      cmp -l "$a/$name" "$b/$name" 2>&1 | head -n 5 >&2 || true
      rc=1
    fi
  done
  return "$rc"
}

# Every place that shows the version says VERSION: the file names, the .deb's control, the
# packaged program's --version, its man page, both changelogs, the version resources of
# padwise.exe (in the zip) and of the installer.
#
#   release_check_versions VERSION SRC DIR    (DIR holds the four files of VERSION)
release_check_versions() {
  local v=$1 src=$2 dir=$3 deb zip setup said work rc=0
  deb=$dir/padwise_${v}_amd64.deb
  zip=$dir/padwise-$v-win32.zip
  setup=$dir/padwise-$v-win32-setup.exe
  for f in "$deb" "$zip" "$setup" "$dir/padwise-$v.tar.gz"; do
    [ -f "$f" ] || { echo "FAIL: no $f" >&2; return 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/padwise-versions.XXXXXX")
  agree() {
    if [ "$2" = "$3" ]; then
      echo "  $1: $2"
    else
      echo "FAIL: $1 says '$2', not '$3'" >&2
      rc=1
    fi
  }
  agree "the .deb's control" "$(dpkg-deb -f "$deb" Version)" "$v"
  dpkg-deb -x "$deb" "$work/deb"
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" "$work/deb/usr/bin/padwise" --version)
  agree "padwise --version" "$said" "padwise $v"
  said=$(gzip -dc "$work/deb/usr/share/man/man1/padwise.1.gz" | sed -n 's/^\.TH .*"Padwise \([^"]*\)".*/\1/p')
  agree "the man page" "$said" "$v"
  said=$(gzip -dc "$work/deb/usr/share/doc/padwise/changelog.gz" | sed -n '1s/^padwise (\([^)]*\)).*/\1/p')
  agree "debian/changelog" "$said" "$v"
  said=$(sed -n 's/^## \[\([0-9][^]]*\)\].*/\1/p' "$src/CHANGELOG.md" | head -n 1)
  agree "CHANGELOG.md's latest release" "$said" "$v"
  (cd "$work" && cmake -E tar xf "$zip")
  # A version resource's strings are UTF-16: the value follows its key.
  said=$(strings -el "$work/Padwise/padwise.exe" | sed -n '/^ProductVersion$/{n;p;q}')
  agree "padwise.exe's version resource" "$said" "$v"
  said=$(strings -el "$setup" | sed -n '/^ProductVersion$/{n;p;q}')
  agree "the installer's version resource" "$said" "$v"
  rm -rf "$work"
  return "$rc"
}
