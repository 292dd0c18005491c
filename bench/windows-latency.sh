#!/usr/bin/env bash
# The Windows latency harness: padwise_windows_latency.exe under Wine in the test machine,
# against the uhid kit, with the plain pause and with the wait on the kit's raw input.
#
#   bench/windows-latency.sh [WINDOWS_BUILD] [LINUX_BUILD]
#
# The builds default to build/windows and build/linux. Each row: 200 hits of 30 ms, 100 quick
# hits of 5 and of 2 ms, 60 s of idle kit. Figures, not a test. WINDOWS_LATENCY_ROWS names
# other rows ("plain wait reader" when unset): plain, wait, or either with the harness's
# options after a colon (wait:worker=critical,sendinput; see bench/windows_latency.cpp), and
# reader, what a reader of winmm every millisecond sees.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export WINDOWS_VM_SCENARIOS=$here/windows_latency_scenario.sh
export VM_TIMEOUT=${VM_TIMEOUT:-1500}
# The harness is one scenario of nearly the machine's whole time.
export WINDOWS_VM_SCENARIO_LIMIT=$((VM_TIMEOUT - 100))
exec "$here/../tests/vm/windows-in-vm.sh" "${1:-build/windows}" "${2:-build/linux}" latency
