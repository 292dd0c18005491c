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

# A build folder that another generator made (Make, before the presets used Ninja) cannot be
# configured again: it starts afresh.
fresh_if_not_ninja() {
  local cache=$1/CMakeCache.txt
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    echo "$1 was made by another generator: starting it afresh"
    rm -rf "$1"
  fi
}

# Configures and builds a preset; its output goes to a log, shown when it fails.
build() {
  local preset=$1
  step "build: $preset"
  fresh_if_not_ninja "build/$preset"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j"$jobs"; } \
    >"$logs/build-$preset.log" 2>&1; then
    tail -n 60 "$logs/build-$preset.log"
    echo "build of $preset failed (whole log: $logs/build-$preset.log)"
    exit 1
  fi
}

# A stage in the background, its output in its log; finish_bg waits for it, shows the log,
# counts it and stops on a failure. The emulated machine spends much of its time waiting on
# itself, time in which the sanitizer builds get on.
start_bg() {
  # A run that stops early takes its stages in the background with it.
  trap 'jobs -p | xargs -r kill 2>/dev/null' EXIT
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  eval "bg_$name=\$!"
}
finish_bg() {
  local name=$1 pid rc=0
  pid=$(eval "echo \$bg_$name")
  wait "$pid" || rc=$?
  cat "$logs/$name.log"
  count "$logs/$name.log"
  if [ "$rc" -ne 0 ]; then
    printf '\n%s failed\ntests: %d passed, %d failed\n' "$name" "$passed" "$((failed > 0 ? failed : 1))"
    exit 1
  fi
}

build linux
step "tests: linux"
run linux ctest --preset linux -j"$jobs"

# The linux build against real kernel devices (uinput, evdev, uhid), in a virtual machine.
start_bg vm bash tests/vm/run-in-vm.sh --timeout 600 -- tests/vm/machine_test.sh build/linux

for preset in asan tsan; do
  build "$preset"
  step "tests: $preset"
  run "$preset" ctest --preset "$preset" -j"$jobs"
done

# The Debian package from the linux build: contents, lintian, an unpacked run.
step "package: linux .deb"
run package bash tests/linux/package_test.sh build/linux

step "tests: virtual machine"
finish_bg vm

build windows
step "tests: windows, under Wine"
run windows tests/windows/run-all.sh build/windows

# padwise.exe under Wine in the virtual machine, against a kit made through uhid.
step "tests: windows in the virtual machine"
run windows-vm bash tests/vm/windows-in-vm.sh build/windows build/linux

printf '\ntests: %d passed, %d failed\n' "$passed" "$failed"
