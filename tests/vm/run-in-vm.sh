#!/usr/bin/env bash
# Runs one command inside a throwaway virtual machine that has real kernel input devices
# (/dev/uinput, /dev/uhid, /dev/input/event*, /dev/hidraw*), which the test machines
# themselves lack.
#
#   run-in-vm.sh [--user] [--timeout SECONDS] [--env NAME]... -- command args...
#
# The machine is Debian's kernel (/boot/vmlinuz-*) in qemu-system-x86_64 under TCG (KVM
# hangs on the test machines). Its root is this machine's root, read-only over 9p, with
# fresh proc, sys, dev (devtmpfs), /tmp and /run; the command runs in the current directory,
# as root or, with --user, as the unprivileged user "drummer" (uid 4242). Its output is
# printed here as it comes, and its exit code is this script's.
# --env passes a variable of this environment on. VM_SHARE, when set, names a directory
# that the command sees as $VM_SHARE too, writable, for results. VM_KERNEL and VM_QEMU
# name another kernel or QEMU; VM_CPUS (2) and VM_MEMORY (1536 MB) size the machine.
#
# The initramfs is built here, each run, from the installed busybox-static and the kernel's
# modules (their dependencies from modprobe --show-depends), never downloaded: virtio and
# 9p for the root, evdev and uinput, and uhid with the HID core and hid-generic, which
# make a hidraw and an evdev node of a uhid device as of a USB one; overlay, for a Wine
# prefix that the machine writes without touching the host's copy.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
as_user=0
limit=${VM_TIMEOUT:-240}
envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --user) as_user=1 ;;
    --timeout) limit=$2; shift ;;
    --env) envs+=("$2"); shift ;;
    --) shift; break ;;
    *) echo "run-in-vm.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: run-in-vm.sh [--user] [--timeout S] [--env NAME]... -- command..." >&2; exit 2; }

die() { echo "run-in-vm.sh: $*" >&2; exit 125; }

qemu=$(command -v "${VM_QEMU:-qemu-system-x86_64}" || true)
[ -n "$qemu" ] || die "${VM_QEMU:-qemu-system-x86_64} is not installed (Debian package qemu-system-x86)"
busybox=/bin/busybox
[ -x "$busybox" ] || die "no $busybox (Debian package busybox-static)"
command -v cpio >/dev/null || die "cpio is not installed"
command -v modprobe >/dev/null || die "modprobe is not installed (Debian package kmod)"
kernel=${VM_KERNEL:-$(find /boot -maxdepth 1 -name 'vmlinuz-*' 2>/dev/null | sort -V | tail -n1)}
if [ -z "$kernel" ] || [ ! -e "$kernel" ]; then
  die "no kernel ${VM_KERNEL:-in /boot/vmlinuz-*} (Debian package linux-image-amd64)"
fi
[ -r "$kernel" ] || die "$kernel is not readable"
version=${kernel#/boot/vmlinuz-}
[ -d "/lib/modules/$version" ] || die "no modules for $version in /lib/modules/$version"

scratch=$(mktemp -d /tmp/padwise-vm.XXXXXX)
qemu_pid=""
# shellcheck disable=SC2317  # run by the EXIT trap below
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the initramfs: busybox, the modules, and an init that chroots into the host's root ----
tree=$scratch/initramfs
mkdir -p "$tree/bin" "$tree/modules"
cp "$busybox" "$tree/bin/busybox"
: >"$tree/modules/order"
for module in virtio_pci 9pnet_virtio 9p evdev uinput hid hid_generic uhid overlay; do
  while read -r verb path _; do
    [ "$verb" = insmod ] || continue  # builtin modules need no loading
    name=$(basename "$path")
    if [ ! -e "$tree/modules/$name" ]; then
      case $path in
        *.ko) cp "$path" "$tree/modules/$name" ;;
        *.ko.xz) xz -dc "$path" >"$tree/modules/${name%.xz}"; name=${name%.xz} ;;
        *.ko.zst) zstd -qdc "$path" >"$tree/modules/${name%.zst}"; name=${name%.zst} ;;
        *) die "cannot load module $path" ;;
      esac
      echo "$name" >>"$tree/modules/order"
    fi
  done < <(modprobe -S "$version" --show-depends "$module" 2>/dev/null ||
             die "modprobe finds no module $module for $version")
done
cat >"$tree/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t devtmpfs dev /dev
while read -r m; do /bin/busybox insmod "/modules/$m" || echo "init: insmod $m failed"; done </modules/order
# Where the host's root is mounted, then made the machine's root.
sysroot=/sysroot
/bin/busybox mkdir -p "$sysroot"
fail() { echo "init: $*"; echo o >/proc/sysrq-trigger; /bin/busybox sleep 5; }
/bin/busybox mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot "$sysroot" ||
  fail "cannot mount the host's root"
# A tmpfs on the read-only /tmp gives the share a place inside the chroot. It would hide a
# checkout under the host's /tmp: that one is bound back in at its own path.
/bin/busybox mkdir -p /hosttmp
/bin/busybox mount -o bind "$sysroot/tmp" /hosttmp
/bin/busybox mount -t tmpfs -o mode=1777 tmp "$sysroot/tmp"
/bin/busybox mkdir -p "$sysroot/tmp/.vm"
/bin/busybox mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share "$sysroot/tmp/.vm" ||
  fail "cannot mount the share"
work=$(/bin/busybox cat /workdir)
case $work in
  /tmp/?*)
    /bin/busybox mkdir -p "$sysroot$work"
    /bin/busybox mount -o bind "/hosttmp${work#/tmp}" "$sysroot$work" || fail "cannot bind $work"
    ;;
esac
/bin/busybox umount /proc
/bin/busybox umount /dev
exec /bin/busybox chroot "$sysroot" /bin/bash /tmp/.vm/guest.sh
EOF
chmod +x "$tree/init"
# The checkout the command runs in: under /tmp it needs binding past the guest's tmpfs.
printf '%s\n' "$(cd "$here/../.." && pwd)" >"$tree/workdir"
(cd "$tree" && find . | cpio -o -H newc --quiet) >"$scratch/initramfs.cpio"

# --- what the machine runs -------------------------------------------------------------------
share=$scratch/share
mkdir -m 777 "$share"
{
  printf 'as_user=%d\nlimit=%d\n' "$as_user" "$limit"
  printf 'cd %q\n' "$PWD"
  for name in "${envs[@]}"; do
    [ -n "${!name+x}" ] && printf 'export %s=%q\n' "$name" "${!name}"
  done
  [ -n "${VM_SHARE:-}" ] && printf 'export VM_SHARE=%q\n' "$VM_SHARE"
  printf 'command=('
  printf '%q ' "$@"
  printf ')\n'
} >"$share/command.sh"
cp "$here/guest.sh" "$share/guest.sh"

extra=()
if [ -n "${VM_SHARE:-}" ]; then
  mkdir -p "$VM_SHARE"
  extra+=(-fsdev "local,id=results,path=$VM_SHARE,security_model=none"
          -device "virtio-9p-pci,fsdev=results,mount_tag=results")
fi

# A hard limit: a machine that hangs is killed, and says so.
# No SMAP: under TCG's emulation of it 32-bit code (32-bit Wine) dies with a kernel oops,
# "supervisor read access in user mode ... permissions violation" on an iret into it.
# tsc=reliable: the kernel finds the emulated processors' TSCs out of step and falls back to
# the HPET, an emulated device that every clock read then goes through; under TCG both read
# the host's counter. The scenarios ran 4 to 7 % faster on the TSC in two runs.
timeout --kill-after=10 "$((limit + 30))" "$qemu" \
  -accel tcg -machine pc -cpu max,-smap -smp "${VM_CPUS:-2}" -m "${VM_MEMORY:-1536}" \
  -nographic -no-reboot -nodefaults -serial "file:$scratch/console.log" -monitor none \
  -kernel "$kernel" -initrd "$scratch/initramfs.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init tsc=reliable" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev "local,id=share,path=$share,security_model=none" \
  -device virtio-9p-pci,fsdev=share,mount_tag=share \
  "${extra[@]}" </dev/null >"$scratch/qemu.log" 2>&1 &
qemu_pid=$!
# The command's output as it comes; tail ends once the machine has.
: >"$share/output"
tail -n +1 -F --pid="$qemu_pid" "$share/output" 2>/dev/null &
tail_pid=$!
wait "$qemu_pid"
qemu_rc=$?
qemu_pid=""
wait "$tail_pid"
if [ -f "$share/rc" ]; then
  exit "$(cat "$share/rc")"
fi
if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
  echo "run-in-vm.sh: the machine did not power off within $((limit + 30)) s; killed it" >&2
else
  echo "run-in-vm.sh: the machine ended (qemu: $qemu_rc) without the command's exit code" >&2
fi
sed 's/^/  console: /' "$scratch/console.log" >&2 2>/dev/null || true
sed 's/^/  qemu: /' "$scratch/qemu.log" >&2 2>/dev/null || true
exit 125
