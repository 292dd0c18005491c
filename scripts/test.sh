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

# Adds the counts of a ctest run to the totals and fails on any failure.
run_ctest() {
  local name=$1
  shift
  local log="$logs/$name.log"
  set +e
  ctest "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local total fail
    fail=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - fail))
    failed=$((failed + fail))
  fi
  if [ "$rc" -ne 0 ]; then
    echo "$name: $passed passed, $((failed > 0 ? failed : 1)) failed"
    exit 1
  fi
}

step "format"
bash scripts/check-format.sh

for preset in linux asan tsan; do
  step "build: $preset"
  cmake --preset "$preset" >"$logs/configure-$preset.log" || { cat "$logs/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset" -j"$jobs"
  step "unit tests: $preset"
  run_ctest "$preset" --preset "$preset" -j"$jobs"
done

if [ -x tests/linux/app/run-all.sh ]; then
  step "Linux program on a virtual screen"
  tests/linux/app/run-all.sh build/linux
fi

if [ -f platform/win32/CMakeLists.txt ]; then
  step "build: windows"
  cmake --preset windows >"$logs/configure-windows.log" || { cat "$logs/configure-windows.log"; exit 1; }
  cmake --build --preset windows -j"$jobs"
  if [ -x tests/windows/run-all.sh ]; then
    step "Windows tests under Wine"
    tests/windows/run-all.sh build/windows
  fi
fi

printf '\ntests: %d passed, %d failed\n' "$passed" "$failed"
