#!/usr/bin/env bash
# Runs a command in a Wayland session of its own, inside the test machine (run-in-vm.sh) as
# root: seatd for the unprivileged user drummer, and as drummer a private runtime directory, a
# session bus, sway on a headless output of a fixed size with libinput reading the machine's
# input devices (so a uinput keyboard types into its windows) and the de layout, and waybar
# with its tray module as the StatusNotifierItem host. Everything goes when the command ends.
#
#   wayland_session.sh [--size WxH] -- command args...
#
# The command runs as root with WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR,
# DBUS_SESSION_BUS_ADDRESS and QT_QPA_PLATFORM=wayland set, no DISPLAY, and
# PADWISE_WAYLAND_LOGS naming the folder of the session's logs; what it starts in the
# session it starts as drummer ($VM_AS_USER). Its exit code is this script's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
size=1024x768
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift ;;
    --) shift; break ;;
    *) echo "wayland_session.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: wayland_session.sh [--size WxH] -- command..." >&2; exit 2; }
as_user=${VM_AS_USER:-}
if [ ! -x "$as_user" ] || [ "$(id -u)" != 0 ]; then
  echo "wayland_session.sh: runs as root inside the test machine (run-in-vm.sh)" >&2
  exit 2
fi

scratch=$(mktemp -d /tmp/padwise-wayland.XXXXXX)
chmod 755 "$scratch"
pids=()
# Every process of the session is killed, the last started first; a bounded wait for each,
# then SIGKILL, so that an exit never hangs.
stop() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 40); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local rc=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[$i]}"; done
  rm -rf "$scratch"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}
die() {
  echo "wayland_session.sh: $1" >&2
  local file
  for file in "$logs"/*.log; do
    [ -s "$file" ] && sed "s|^|  $(basename "$file" .log): |" "$file" | tail -n 30 >&2
  done
  exit 1
}

logs=$scratch/logs
mkdir -p "$logs"
chmod 777 "$logs"
export PADWISE_WAYLAND_LOGS=$logs

# seatd hands sway the devices as root would open them; sway itself refuses to run as root.
# Its socket is always /run/seatd.sock, where libseat looks too.
export SEATD_SOCK=/run/seatd.sock
seatd -u drummer -g drummer -l error >"$logs/seatd.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$SEATD_SOCK" || die "seatd did not start"

export XDG_RUNTIME_DIR=$scratch/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
chown drummer:drummer "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS

mkfifo "$scratch/bus"
"$as_user" dbus-daemon --session --nofork --nopidfile --print-address=3 \
  3>"$scratch/bus" >"$logs/dbus.log" 2>&1 &
pids+=($!)
address=""
read -r -t 20 address <"$scratch/bus" || true
[ -n "$address" ] || die "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$address

# No GPU in the machine: wlroots draws with pixman (its GL renderer would draw through
# llvmpipe, on the emulated processor). libinput reads every input device the
# machine has, and those that come later (the program's uinput keyboard).
width=${size%x*}
height=${size#*x}
sed "s/mode 1024x768/mode ${width}x${height}/" "$here/wayland/sway.config" >"$scratch/sway.config"
WLR_BACKENDS=headless,libinput WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  LIBSEAT_BACKEND=seatd "$as_user" sway -c "$scratch/sway.config" >"$logs/sway.log" 2>&1 &
pids+=($!)
sway_socket() {
  local socket
  for socket in "$XDG_RUNTIME_DIR"/sway-ipc.*.sock; do
    [ -S "$socket" ] && SWAYSOCK=$socket swaymsg -t get_version >/dev/null 2>&1 &&
      export SWAYSOCK=$socket && return 0
  done
  return 1
}
wait_for 30 sway_socket || die "sway did not start"
sway_up=$SECONDS
for socket in "$XDG_RUNTIME_DIR"/wayland-*; do
  [ -S "$socket" ] && export WAYLAND_DISPLAY=${socket##*/}
done
[ -n "${WAYLAND_DISPLAY:-}" ] || die "sway made no Wayland socket"
swaymsg -t get_outputs | grep -q "\"width\": $width" || die "the output is not ${size}: $(swaymsg -t get_outputs)"

NO_AT_BRIDGE=1 GTK_A11Y=none "$as_user" waybar -c "$here/wayland/waybar.json" -s "$here/wayland/waybar.css" \
  >"$logs/waybar.log" 2>&1 &
pids+=($!)
# The tray is up once waybar's watcher has a host registered: Qt asks exactly that.
tray_host() {
  "$as_user" dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered 2>/dev/null |
    grep -q 'boolean true'
}
wait_for 30 tray_host || die "waybar registered no tray host"

export QT_QPA_PLATFORM=wayland
echo "note: the Wayland session was up in $SECONDS s (sway in $sway_up s)"
set +e
"$@"
