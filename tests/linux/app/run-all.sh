#!/usr/bin/env bash
# Runs every test of the Linux program (Qt backend, tray, single instance, end to end with
# an SDL virtual kit, the program under a tray host and a window manager, the demo), each
# on a private X server of its own. Exits non-zero on a failure.
#
#   tests/linux/app/run-all.sh [BUILD_DIR]     (default build/linux, configured already or not)
#
# The screenshots of the window land in BUILD_DIR/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${1:-build/linux}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset linux -B "$build" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target padwise padwise-demo padwise_qt_tests padwise_e2e_tests \
  padwise_instance_tests padwise_notices_tests padwise_program_start_tests x11_probe
ctest --test-dir "$build" -L linux-app --output-on-failure
