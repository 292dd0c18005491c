#!/usr/bin/env bash
# Runs a command on a private X server of its own, so that tests never type into or click
# on a real desktop, and parallel tests never meet. The server, and what runs on it, goes
# when the command ends.
#
#   with-xvfb.sh [--tray] [--wm] [--size WxH] -- command args...
#
# --tray starts trayer as the system tray host and waits until it owns the tray selection;
# --wm starts openbox. DISPLAY, XDG_RUNTIME_DIR (a private one) and PADWISE_PRIVATE_DISPLAY=1
# are set for the command, and PADWISE_XVFB_PID for a test that takes the server away. PADWISE_X11_PROBE names the built
# x11_probe (tests/linux/app), which waits for the tray and the window manager.
set -euo pipefail

tray=0
wm=0
size=1024x768
while [ $# -gt 0 ]; do
  case $1 in
    --tray) tray=1 ;;
    --wm) wm=1 ;;
    --size) size=$2; shift ;;
    --) shift; break ;;
    *) echo "with-xvfb.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: with-xvfb.sh [--tray] [--wm] -- command..." >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/padwise-xvfb.XXXXXX")
pids=()
cleanup() {
  local rc=$?
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
  exit $rc
}
trap cleanup EXIT INT TERM

probe=${PADWISE_X11_PROBE:-}
if [ $((tray + wm)) -gt 0 ] && [ ! -x "$probe" ]; then
  echo "with-xvfb.sh: set PADWISE_X11_PROBE to the built x11_probe" >&2
  exit 2
fi

# -displayfd picks a free display number and writes it once the server accepts clients.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
number=""
read -r -t 20 number <"$scratch/display" || true
[ -n "$number" ] || { echo "with-xvfb.sh: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
export PADWISE_XVFB_PID=${pids[0]}
unset WAYLAND_DISPLAY
# A runtime directory of its own: programs started here meet only each other.
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run"
# What types and clicks checks this before it does: never on a person's desktop.
export PADWISE_PRIVATE_DISPLAY=1

if [ "$wm" = 1 ]; then
  openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
  pids+=($!)
  "$probe" wait-wm 10 || { echo "with-xvfb.sh: openbox did not start" >&2; cat "$scratch/openbox.log" >&2; exit 1; }
fi
if [ "$tray" = 1 ]; then
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x808080 >"$scratch/trayer.log" 2>&1 &
  pids+=($!)
  "$probe" wait-tray 10 || { echo "with-xvfb.sh: trayer did not start" >&2; cat "$scratch/trayer.log" >&2; exit 1; }
fi

set +e
"$@"
