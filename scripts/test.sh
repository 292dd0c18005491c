#!/usr/bin/env bash
# The test command: installs what is missing, builds every configuration and runs every test.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
passed=0
failed=0

step() { printf '\n=== %s\n' "$*"; }

# Adds the counts of the ctest runs in a log to the totals.
count() {
  local line total fail
  while read -r line; do
    fail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fail))
    failed=$((failed + fail))
  done < <(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" || true)
}

# Runs a test step with its output in a log; counts it and stops on a failure.
run() {
  local name=$1
  shift
  local log="$logs/$name.log"
  set +e
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  count "$log"
  if [ "$rc" -ne 0 ]; then
    printf '\n%s failed\ntests: %d passed, %d failed\n' "$name" "$passed" "$((failed > 0 ? failed : 1))"
    exit 1
  fi
}

step "format"
bash scripts/check-format.sh
step "layers"
bash scripts/check-layers.sh

# The builds go on one after another in the background, in the order the stages below want
# them, at the idle priority (SCHED_IDLE): they get only what the test stages leave, and those
# run one at a time, nearly as on an idle machine. On two cores the test machine and Wine
# leave about half. The builds get a process group of their own (job control in the subshell)
# but stay in this session: a session is a scheduling group of its own (autogroup), which gets
# its share of the processors whatever the priority of its tasks, and the machine stage took
# twice as long beside such a build.
order=(linux windows asan tsan)
exec {built}< <(
  set -m
  chrt --idle 0 bash scripts/build-presets.sh "$logs" "${order[@]}" &
  echo "$!"
  wait "$!"
)
read -r -u "$built" builds
# A run that stops early takes the builds with it.
trap 'kill -- -"$builds" 2>/dev/null || true' EXIT

# Waits until the background builds have made a preset; stops, with the end of its log, when
# that build failed.
built() {
  local preset=$1 name=""
  step "build: $preset"
  read -r -u "$built" name || true
  if [ "$name" != "$preset" ]; then
    tail -n 60 "$logs/build-$preset.log"
    echo "build of $preset failed (whole log: $logs/build-$preset.log)"
    exit 1
  fi
}

built linux
step "tests: linux"
run linux ctest --preset linux -j"$jobs"

# The Debian package from the linux build: contents, lintian, an unpacked run.
step "package: linux .deb"
run package bash tests/linux/package_test.sh build/linux

# The linux build against real kernel devices (uinput, evdev, uhid), in a virtual machine.
step "tests: virtual machine"
# Its screenshots of the Wayland session come out in build/linux/test-artifacts/wayland.
run vm env VM_SHARE="$PWD/build/linux/test-artifacts/wayland" \
  bash tests/vm/run-in-vm.sh --timeout 600 -- tests/vm/machine_test.sh build/linux

built windows
step "tests: windows, under Wine"
run windows tests/windows/run-all.sh build/windows

# padwise.exe under Wine in the virtual machine, against a kit made through uhid.
step "tests: windows in the virtual machine"
run windows-vm bash tests/vm/windows-in-vm.sh build/windows build/linux

for preset in asan tsan; do
  built "$preset"
  step "tests: $preset"
  run "$preset" ctest --preset "$preset" -j"$jobs"
done

printf '\ntests: %d passed, %d failed\n' "$passed" "$failed"
