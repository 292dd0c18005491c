#!/usr/bin/env bash
# The hot-plug soak: padwise in the test machine, a uinput game pad plugged in and pulled out
# a few thousand times while the kit plays; memory, threads and descriptors along the way.
#
#   bench/linux-soak.sh [LINUX_BUILD] [PLUGS]
#
# Figures, not a test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export MACHINE_SCENARIOS=$here/linux_soak_scenario.sh SOAK_PLUGS=${2:-3000}
# The soak is one scenario of nearly the machine's whole time.
export MACHINE_SCENARIO_LIMIT=3500
exec "$here/../tests/vm/run-in-vm.sh" --timeout 3600 --env MACHINE_SCENARIOS --env SOAK_PLUGS \
  --env MACHINE_SCENARIO_LIMIT -- \
  "$here/../tests/vm/machine_test.sh" "${1:-build/linux}" soak
