#!/bin/bash
# shellcheck disable=SC2154  # as_user, limit and command come from command.sh
# The machine's first process, in the chroot of the host's root (run-in-vm.sh): sets up
# what a booted system would have, runs the command, leaves its output and exit code in the
# share and powers off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TERM=dumb
share=/tmp/.vm
# shellcheck source=/dev/null
. "$share/command.sh"

finish() {
  echo "$1" >"$share/rc"
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}

{
  mount -t proc proc /proc &&
    mount -t sysfs sys /sys &&
    mount -t devtmpfs dev /dev &&
    mkdir -p /dev/pts /dev/shm &&
    mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts &&
    mount -t tmpfs -o mode=1777 shm /dev/shm &&
    mount -t tmpfs -o mode=755 run /run
} >>"$share/output" 2>&1 || finish 125
ln -sf /proc/self/fd /dev/fd 2>/dev/null
ip link set lo up 2>/dev/null
if [ -n "${VM_SHARE:-}" ]; then
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results "$VM_SHARE" ||
    { echo "guest: cannot mount $VM_SHARE" >>"$share/output"; finish 125; }
fi

# An unprivileged user of its own, over the read-only /etc.
mkdir -p /run/vm/etc /tmp/home/drummer
cp /etc/passwd /etc/group /run/vm/etc/
echo 'drummer:x:4242:4242:Drummer:/tmp/home/drummer:/bin/bash' >>/run/vm/etc/passwd
echo 'drummer:x:4242:' >>/run/vm/etc/group
mount --bind /run/vm/etc/passwd /etc/passwd
mount --bind /run/vm/etc/group /etc/group
chown 4242:4242 /tmp/home/drummer
cat >/run/vm/as-drummer <<'EOS'
#!/bin/bash
# Runs a command as the unprivileged user drummer.
exec setpriv --reuid=4242 --regid=4242 --init-groups \
  env HOME=/tmp/home/drummer USER=drummer LOGNAME=drummer "$@"
EOS
chmod +x /run/vm/as-drummer
export VM_AS_USER=/run/vm/as-drummer
# What types on a real (virtual) keyboard checks this: nothing here reaches a person's desktop.
export PADWISE_TEST_MACHINE=1

# udevd, as on a desktop: SDL learns of hot-plugged devices from it.
if [ -x /lib/systemd/systemd-udevd ]; then
  /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1 &&
    udevadm trigger --action=add >/dev/null 2>&1 &&
    udevadm settle --timeout=20 >/dev/null 2>&1
fi

if [ "$as_user" = 1 ]; then
  timeout --kill-after=5 "$limit" "$VM_AS_USER" "${command[@]}" >>"$share/output" 2>&1 </dev/null
else
  timeout --kill-after=5 "$limit" "${command[@]}" >>"$share/output" 2>&1 </dev/null
fi
finish $?
