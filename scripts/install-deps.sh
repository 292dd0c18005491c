#!/usr/bin/env bash
# Installs the Debian packages Padwise needs, only those that are missing.
# Usage: install-deps.sh [run|package|windows|test]   (default: test, which is everything)
#   run: build and start Padwise; package: also build its Debian package;
#   windows: build padwise.exe (the windows preset) and its zip and installer, nothing else
set -euo pipefail

what=${1:-test}

base=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev clang-format)
linux=(qt6-base-dev libsdl2-dev libevdev-dev libxkbcommon-dev libxkbcommon-x11-dev libwayland-dev
       libxtst-dev libx11-dev libxcb1-dev libxcb-xkb-dev xkb-data x11-xkb-utils xvfb xauth
       xdotool trayer x11-apps x11-utils imagemagick
       libgl-dev qt6-svg-dev openbox qt6-wayland)
# The tray as a StatusNotifierItem, on a private session bus (tests/linux/app/with-sni-host.sh).
sni_check=(dbus-daemon)
# Building the Debian package: dpkg-shlibdeps (in dpkg-dev) writes its Depends.
package=(dpkg-dev file)
# Checking it (tests/linux/package_test.sh).
package_check=(fakeroot lintian)
# The test command's check of the shell scripts (scripts/check-shell.sh), clang-tidy on the
# changed C++ files (scripts/check-tidy.sh, python3 reads its databases), and gio, GLib's
# launcher, which starts the autostart entry as GNOME would (tests/linux).
checks=(shellcheck clang-tidy python3 libglib2.0-bin)
# The test machine with real kernel input devices (tests/vm): a kernel, QEMU, an initramfs
# made of busybox, udev inside it, ACLs as the udev rule grants them.
vm=(qemu-system-x86 linux-image-amd64 busybox-static kmod cpio udev acl)
# A Wayland session inside it (tests/vm/wayland_session.sh): sway on seatd, waybar as the
# tray host on a session bus, wev as the focused window, grim for screenshots, jq to read
# sway's window tree.
wayland=(sway seatd waybar wev grim dbus-daemon dbus-bin jq)
# The cross-built program and its tests (the windows preset builds GoogleTest from Debian's
# sources, /usr/src/googletest), the release zip (CPack's own) and the installer (makensis).
windows=(cmake ninja-build g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest nsis)
# Running them under Wine.
windows_check=(wine wine32:i386 zip)

case "$what" in
  run) want=("${base[@]}" "${linux[@]}") ;;
  package) want=("${base[@]}" "${linux[@]}" "${package[@]}") ;;
  windows) want=("${windows[@]}") ;;
  test) want=("${base[@]}" "${linux[@]}" "${sni_check[@]}" "${package[@]}" "${package_check[@]}" "${checks[@]}" "${vm[@]}" "${wayland[@]}" "${windows[@]}" "${windows_check[@]}") ;;
  *) echo "usage: install-deps.sh [run|package|windows|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
case " ${missing[*]} " in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 ;;
esac
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
