#!/usr/bin/env bash
# The README's run command: installs what is missing, builds Padwise and its demo, and
# starts Padwise. With no display it starts a private virtual screen with a tray host and
# runs the demo there instead, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
build=build/linux
# A folder of the Make days cannot be configured for Ninja: it starts afresh.
cache=$build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then rm -rf "$build"; fi
cmake --preset linux >/dev/null
cmake --build "$build" -j"$(nproc)" --target padwise padwise-demo x11_probe

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/programs/linux/padwise"
fi

echo "No display found: starting a private virtual screen (Xvfb) with a tray host and"
echo "running padwise-demo there, which plays a virtual drum kit into a window of its own."
PADWISE_X11_PROBE="$build/tests/linux/app/x11_probe" \
  exec tests/linux/app/with-xvfb.sh --tray -- "$build/programs/demo/padwise-demo"
