#!/usr/bin/env bash
# The test command: installs what is missing, builds the configurations that the stages need
# and runs the stages, every one or those named, in their order. Stops at the first stage that
# fails. Its last line adds up what every stage ran: "tests: N passed, N failed, N skipped".
#
#   bash scripts/test.sh [STAGE...]     (every stage when none is named)
#   bash scripts/test.sh --list         (the stages and the builds they need)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tests/lib/scenario.sh
. tests/lib/scenario.sh

# The stages in their order, each with the builds it needs and what it checks.
stages=(format layers shell linux package vm windows release windows-vm asan tsan)
declare -A needs=([linux]=linux [package]=linux [vm]=linux [windows]=windows
                  [release]="linux windows" [windows-vm]="windows linux" [asan]=asan [tsan]=tsan)
declare -A about=(
  [format]="the C++ files are formatted as .clang-format says; clang-tidy on the changed lines"
  [layers]="every include points down"
  [shell]="shellcheck finds nothing in the shell scripts"
  [linux]="ctest of the linux build: unit, backend and program tests, Xvfb"
  [package]="the Debian package: contents, lintian, an unpacked run"
  [vm]="the linux build against kernel devices in the test machine"
  [windows]="the windows build under Wine: tests, padwise.exe, zip, installer"
  [release]="the .deb, zip and installer built twice: the same bytes; one version"
  [windows-vm]="padwise.exe under Wine in the test machine"
  [asan]="ctest of the AddressSanitizer and UBSan build"
  [tsan]="ctest of the ThreadSanitizer build")

if [ "${1:-}" = --list ]; then
  for stage in "${stages[@]}"; do
    printf '%-11s %-14s %s\n' "$stage" "${needs[$stage]:--}" "${about[$stage]}"
  done
  exit 0
fi
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${stages[@]}")
for stage in "${wanted[@]}"; do
  [ -n "${about[$stage]+x}" ] ||
    { echo "test.sh: no stage $stage; the stages: ${stages[*]}" >&2; exit 2; }
done
# In their own order, whatever the order they were named in.
selected=()
for stage in "${stages[@]}"; do
  [[ " ${wanted[*]} " == *" $stage "* ]] && selected+=("$stage")
done

bash scripts/install-deps.sh test

jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
passed=0
failed=0
skipped=0

step() { printf '\n=== %s (at %ds)\n' "$*" "$SECONDS"; }

# Runs a stage with its output in a log and adds the stage's line to the totals; a stage
# without a line of its own is one check. Stops, with the totals, on a failure.
run() {
  local name=$1
  shift
  local log="$logs/$name.log" rc line p=0 f=0 s=0
  set +e
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  line=$(tr -d '\r' <"$log" | grep -E "$tally_form" | tail -n1 || true)
  if [ -n "$line" ]; then
    read -r p f s <<<"$(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped$/\1 \2 \3/' <<<"$line")"
  elif [ "$rc" = 0 ]; then
    p=1
  fi
  # A stage that fails counts one failure at least, also where it ended before its line.
  if [ "$rc" != 0 ] && [ "$f" = 0 ]; then f=1; fi
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  if [ "$rc" -ne 0 ]; then
    printf '\n%s failed\ntests: %d passed, %d failed, %d skipped\n' "$name" "$passed" "$failed" "$skipped"
    exit 1
  fi
}

# The builds the selected stages need, in the order the stages want them.
order=()
for preset in linux windows asan tsan; do
  for stage in "${selected[@]}"; do
    if [[ " ${needs[$stage]:-} " == *" $preset "* ]]; then
      order+=("$preset")
      break
    fi
  done
done

# The builds go on one after another in the background, in the order the stages below want
# them, at the idle priority (SCHED_IDLE): they get only what the test stages leave, and those
# run one at a time, nearly as on an idle machine. On two cores the test machine and Wine
# leave about half. The builds get a process group of their own (job control in the subshell)
# but stay in this session: a session is a scheduling group of its own (autogroup), which gets
# its share of the processors whatever the priority of its tasks, and the machine stage took
# twice as long beside such a build.
if [ ${#order[@]} -gt 0 ]; then
  exec {built}< <(
    set -m
    chrt --idle 0 bash scripts/build-presets.sh "$logs" "${order[@]}" &
    echo "$!"
    wait "$!"
  )
  read -r -u "$built" builds
  # A run that stops early takes the builds with it.
  trap 'kill -- -"$builds" 2>/dev/null || true' EXIT
fi

# Waits until the background builds have made a preset; stops, with the end of its log, when
# that build failed.
done_builds=" "
built() {
  local preset=$1 name
  [[ $done_builds == *" $preset "* ]] && return 0
  step "build: $preset"
  while read -r -u "$built" name; do
    done_builds+="$name "
    [ "$name" = "$preset" ] && return 0
  done
  tail -n 60 "$logs/build-$preset.log"
  echo "build of $preset failed (whole log: $logs/build-$preset.log)"
  printf '\ntests: %d passed, %d failed, %d skipped\n' "$passed" "$((failed + 1))" "$skipped"
  exit 1
}

for stage in "${selected[@]}"; do
  for preset in ${needs[$stage]:-}; do built "$preset"; done
  step "$stage: ${about[$stage]}"
  case $stage in
    format) run format bash scripts/check-format.sh ;;
    layers) run layers bash scripts/check-layers.sh ;;
    shell) run shell bash scripts/check-shell.sh ;;
    # Their skips are held to tests/skips/STAGE.txt.
    linux | asan | tsan)
      run "$stage" ctest_stage "$stage" "build/$stage/gtest-reports" ctest --preset "$stage" -j"$jobs" ;;
    package) run package bash tests/linux/package_test.sh build/linux ;;
    # Its screenshots of the Wayland session come out in build/linux/test-artifacts/wayland.
    vm) run vm env VM_SHARE="$PWD/build/linux/test-artifacts/wayland" \
      bash tests/vm/run-in-vm.sh --timeout 900 -- tests/vm/machine_test.sh build/linux ;;
    windows) run windows tests/windows/run-all.sh build/windows ;;
    release) run release bash tests/release/release_test.sh build/linux build/windows ;;
    windows-vm) run windows-vm bash tests/vm/windows-in-vm.sh build/windows build/linux ;;
  esac
done

printf '\ntests: %d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
