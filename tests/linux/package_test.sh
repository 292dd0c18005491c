#!/usr/bin/env bash
# The Debian package as a user gets it: builds it with CPack, checks that it holds every
# file a user needs and nothing else, that the program carries no path of the build tree
# in its RPATH, that lintian finds no error and no missing hardening, that its scripts never
# fail an install where udev or kernel modules are missing, that apt installs it and a purge
# leaves nothing (on a private overlay of the root), that the program runs from an
# unpacked copy, and that without dpkg-shlibdeps no .deb comes out.
#
#   package_test.sh BUILD_DIR      (a configured build of the linux preset)
set -euo pipefail

build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# shellcheck source=tests/lib/scenario.sh
. "$src/tests/lib/scenario.sh"
work=$(scratch_dir package)
# Each part below is one check; the first failure ends the run, and the EXIT trap counts it.
trap 'rc=$?; rm -rf "$work"; checks_end "$rc" package' EXIT
fail_exits=1
part() {
  echo "--- $1"
  check "$1"
}

check "the package builds"

rm -f "$build"/padwise_*.deb "$build"/padwise-*.tar.gz
cmake --build "$build" --target package -j4 >"$work/package.log" 2>&1 || {
  tail -n 40 "$work/package.log"
  fail "the package target failed"
}
deb=$build/padwise_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
ls "$build"/padwise-"$version"-linux-*.tar.gz >/dev/null || fail "no .tar.gz beside the .deb"

part "contents"
expected="./usr/bin/padwise
./usr/lib/modules-load.d/padwise.conf
./usr/lib/udev/rules.d/70-padwise-uinput.rules
./usr/share/applications/padwise.desktop
./usr/share/doc/padwise/changelog.gz
./usr/share/doc/padwise/copyright
./usr/share/icons/hicolor/scalable/apps/padwise.svg
./usr/share/man/man1/padwise.1.gz
./usr/share/padwise/padwise.desktop"
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the package holds other files than those above (< wanted, > found)"
fi
echo "$actual"

part "control"
control=$(dpkg-deb -f "$deb")
grep -qx 'Section: utils' <<<"$control" || fail "section is not utils"
grep -q '^Depends:.*libqt6widgets6' <<<"$control" || fail "no dependencies from dpkg-shlibdeps"
grep -q '^Depends:.*libwayland-client0' <<<"$control" || fail "no libwayland-client0 in Depends"
grep -Eq '^Depends:(.*[ ,])?qt6-wayland(,|$)' <<<"$control" || fail "no qt6-wayland in Depends"
grep -q '^Description: .*drum kit' <<<"$control" || fail "no description"
grep -E '^(Package|Version|Section|Depends):' <<<"$control"

part "unpacked"
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/padwise
for p in "$build" "$src"; do
  if readelf -d "$bin" | grep -E 'R(UN)?PATH' | grep -qF "$p"; then
    fail "the RPATH names $p: $(readelf -d "$bin" | grep -E 'R(UN)?PATH')"
  fi
done
if readelf -d "$bin" | grep -E 'R(UN)?PATH' | grep -vq 'ORIGIN'; then
  fail "an absolute RPATH: $(readelf -d "$bin" | grep -E 'R(UN)?PATH')"
fi
if ! file "$bin" | grep -q 'stripped' || file "$bin" | grep -q 'not stripped'; then
  fail "not stripped"
fi
grep -qx 'uinput' "$root/usr/lib/modules-load.d/padwise.conf" || fail "modules-load entry lacks uinput"
cmp "$root/usr/lib/udev/rules.d/70-padwise-uinput.rules" "$src/packaging/70-padwise-uinput.rules" ||
  fail "the udev rule differs from packaging/"
gzip -dc "$root/usr/share/man/man1/padwise.1.gz" | grep -q '^\.TH PADWISE 1' || fail "no man page"

# Run with nothing to draw on and a home of its own: it must neither need a display nor
# touch the configuration.
home=$work/home
mkdir "$home"
said=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" "$bin" --version)
[ "$said" = "padwise $version" ] || fail "--version said '$said'"
env -u DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" "$bin" --help | grep -q -- '--autostart' ||
  fail "--help says nothing of --autostart"
set +e
err=$(env -u DISPLAY HOME="$home" "$bin" --no-such-option 2>&1 >/dev/null)
rc=$?
set -e
[ "$rc" = 2 ] || fail "an unknown option ended with $rc, not 2"
[ "$(wc -l <<<"$err")" = 1 ] || fail "an unknown option said more than one line: $err"
[ -z "$(ls -A "$home")" ] || fail "the options touched the home directory: $(ls -A "$home")"
echo "padwise --version: $said; unknown option: exit 2, '$err'"

part "uinput advice of the unpacked program"
# Started from the package, it names the rule where the package put it, not a checkout's.
if [ -w /dev/uinput ]; then
  check_skipped "/dev/uinput is writable here, so there is no advice"
else
  log=$work/run.log
  # shellcheck disable=SC2016  # expanded by the shell on the private screen
  HOME="$home" XDG_CONFIG_HOME="$home/config" "$src/tests/linux/app/with-xvfb.sh" -- bash -c '
    "$1" >"$2" 2>&1 &
    pid=$!
    for _ in $(seq 200); do grep -q "XTest" "$2" && break; sleep 0.05; done
    kill "$pid"
    wait "$pid"' _ "$bin" "$log" || true
  grep -q 'XTest' "$log" || fail "the unpacked program gave no advice: $(cat "$log")"
  grep -qF "install $root/usr/lib/udev/rules.d/70-padwise-uinput.rules" "$log" &&
    fail "it says to install the rule that the package installed"
  grep -qF "rule that came with Padwise, $root/usr/lib/udev/rules.d/70-padwise-uinput.rules," "$log" ||
    fail "the advice does not name the installed rule: $(cat "$log")"
  grep -qF "see 'man padwise', PERMISSIONS" "$log" ||
    fail "the advice does not point to the man page: $(cat "$log")"
  grep -q 'packaging/' "$log" && fail "the advice names a checkout: $(cat "$log")"
  echo "names $root/usr/lib/udev/rules.d/70-padwise-uinput.rules"
fi

part "maintainer scripts"
ctrl=$work/control
dpkg-deb -e "$deb" "$ctrl"
# udevadm and modprobe that fail, as in a container, then none at all: no failure either way.
stubs=$work/stubs
mkdir "$stubs"
for tool in udevadm modprobe; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$work" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
for script in postinst postrm; do
  arg=configure
  [ "$script" = postrm ] && arg=remove
  PATH="$stubs:/usr/bin:/bin" sh -e "$ctrl/$script" "$arg" || fail "$script $arg failed with failing tools"
  PATH="$work/empty" /bin/sh -e "$ctrl/$script" "$arg" || fail "$script $arg failed without the tools"
done
grep -qx 'modprobe uinput' "$work/calls" || fail "postinst does not load uinput: $(cat "$work/calls")"
if [ -d /run/udev ]; then
  grep -q '^udevadm control --reload-rules' "$work/calls" || fail "postinst does not reload udev rules"
fi
echo "tools called: $(tr '\n' ';' <"$work/calls")"

part "apt install and purge"
# apt installs the .deb, pulling in what it needs, and a purge leaves no file behind. On a
# copy of this machine's root that no one else sees: an overlay over /, in a mount namespace
# of its own, with a /run and a /tmp of its own (no udev to reload) and modprobe and udevadm
# as no-ops (the kernel is this machine's). What the purge left is what the overlay's upper
# layer holds that the root does not: the root itself changes meanwhile, as others work.
# shellcheck disable=SC2016  # expanded by the shell in the namespace
inside='
  set -eu
  root=$1/root upper=$1/upper
  mkdir "$root" "$upper" "$1/overlay-work"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$upper,workdir=$1/overlay-work" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  for d in run tmp; do mount -t tmpfs tmpfs "$root/$d"; done
  stubs=""
  for tool in modprobe udevadm; do
    if at=$(chroot "$root" sh -c "command -v $tool"); then
      rm -f "$root$at" && cp /bin/true "$root$at" && stubs="$stubs ${at#/}"
    fi
  done
  cp "$2" "$root/tmp/"
  chroot "$root" sh -eu -c "$3" _ "/tmp/$(basename "$2")"
  # dpkg'"'"'s and apt'"'"'s records, caches and logs, and the triggers'"'"' caches that
  # replace files the root has, may stay.
  left=$(cd "$upper" && find . -mindepth 1 \( -path ./var/lib/dpkg -o -path ./var/lib/apt \
    -o -path ./var/cache -o -path ./var/log -o -path ./tmp -o -path ./run \) -prune -o -print |
    sed "s|^\./||" | while read -r rel; do
      case " $stubs " in *" $rel "*) continue ;; esac
      if [ -c "$upper/$rel" ]; then echo "removed: /$rel"
      elif [ ! -e "/$rel" ] && [ ! -L "/$rel" ]; then echo "left: /$rel"; fi
    done)
  [ -z "$left" ] || { echo "$left"; echo "the install and purge changed the above"; exit 1; }
  echo "purged: no file left behind"'
# shellcheck disable=SC2016  # expanded by the shell in the chroot
in_root='
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y "$1" >/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; exit 1; }
  dpkg-query -W -f "installed: \${Package} \${Version} \${Status}\n" padwise
  padwise --version
  apt-get purge -y padwise >>/tmp/apt.log 2>&1 || { tail -n 20 /tmp/apt.log; exit 1; }
  if dpkg-query -W padwise >/dev/null 2>&1; then echo "padwise is still known to dpkg"; exit 1; fi'
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  check_skipped "needs root for a mount namespace with an overlay of /"
else
  mkdir "$work/apt"
  unshare -m --propagation private sh -c "$inside" _ "$work/apt" "$deb" "$in_root" ||
    fail "apt did not install and purge the package as above"
fi

part "lintian"
# Pedantic, with the informational tags: the hardening tags (no bind-now, unfortified libc
# calls) are only warnings or less, so they are looked for by name.
set +e
lintian --pedantic -I --fail-on error "$deb" >"$work/lintian.log" 2>&1
lint=$?
set -e
tags=$(grep -v 'running with root privileges' "$work/lintian.log" || true)
echo "${tags:-(no tags)}"
[ "$lint" = 0 ] || fail "lintian reports errors"
if grep -q ': hardening-' <<<"$tags"; then
  fail "lintian finds missing hardening: $(grep ': hardening-' <<<"$tags" | tr '\n' ';')"
fi

part "without dpkg-shlibdeps"
# CPack by itself would write a .deb with an empty Depends. dpkg-shlibdeps is hidden in a
# mount namespace of its own (as root, or in a user namespace where that is allowed).
shlibdeps=$(for p in $(type -ap dpkg-shlibdeps) /usr/local/bin/dpkg-shlibdeps /usr/bin/dpkg-shlibdeps; do
  [ -e "$p" ] && readlink -f "$p"
done | sort -u)
# shellcheck disable=SC2016  # expanded by the shell in the namespace
hide='for p in $1; do mount --bind /dev/null "$p" || exit 3; done; shift; exec "$@"'
nodeps=$work/nodeps
ns=""
for try in "unshare -m" "unshare -rm"; do
  if $try sh -c "$hide" _ "$shlibdeps" true 2>/dev/null; then
    ns=$try
    break
  fi
done
if [ -z "$ns" ]; then
  check_skipped "no mount namespace can be made here to hide dpkg-shlibdeps"
else
  set +e
  said=$(cd "$build" && $ns sh -c "$hide" _ "$shlibdeps" cpack -G DEB -B "$nodeps" 2>&1 | tr -s '\n ' ' ')
  rc=$?
  set -e
  [ "$rc" != 0 ] || fail "without dpkg-shlibdeps the package build succeeded"
  ls "$nodeps"/*.deb >/dev/null 2>&1 && fail "without dpkg-shlibdeps a .deb came out: $(ls "$nodeps")"
  grep -q 'dpkg-shlibdeps not found, so the .deb would depend on nothing' <<<"$said" ||
    fail "without dpkg-shlibdeps it did not say why: $said"
  grep -q 'install dpkg-dev' <<<"$said" || fail "without dpkg-shlibdeps it did not say what to install: $said"
  echo "fails with exit $rc, no .deb: $(sed -E 's/.*(dpkg-shlibdeps not found.*again\.).*/\1/' <<<"$said")"
fi

echo "package: all passed ($(basename "$deb"))"
