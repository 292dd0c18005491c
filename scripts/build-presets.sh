#!/usr/bin/env bash
# Configures and builds presets one after another, each one's output in LOGS/build-PRESET.log,
# and prints a preset's name once it is built. Stops at the first that fails.
#
#   build-presets.sh LOGS PRESET...
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

logs=${1:?usage: build-presets.sh LOGS PRESET...}
shift
mkdir -p "$logs"

for preset in "$@"; do
  # A build folder that another generator made (Make, before the presets used Ninja) cannot
  # be configured again: it starts afresh.
  cache=build/$preset/CMakeCache.txt
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    rm -rf "build/$preset"
  fi
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j"$(nproc)"; } \
    >"$logs/build-$preset.log" 2>&1 || exit 1
  echo "$preset"
done
