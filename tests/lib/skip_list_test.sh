#!/usr/bin/env bash
# The gate's hold on skips (check_skips in scenario.sh) against made-up ctest logs and
# GoogleTest reports, and the committed lists read without a fault.
#
#   skip_list_test.sh SOURCE_DIR
set -uo pipefail
source_dir=${1:?usage: skip_list_test.sh SOURCE_DIR}
# shellcheck source=tests/lib/scenario.sh
. "$source_dir/tests/lib/scenario.sh"

scratch=$(scratch_dir skip-lists)
trap 'rm -rf "$scratch"' EXIT
failures=0
expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}

# A ctest log with the entries that did not run, as ctest lists them.
ctest_log() {
  {
    echo "100% tests passed, 0 tests failed out of 9"
    echo "The following tests did not run:"
    local name n=1
    for name in "$@"; do
      printf '\t%3d - %s (Skipped)\n' "$n" "$name"
      n=$((n + 1))
    done
  } >"$scratch/out"
}
# A GoogleTest report of ENTRY with one skipped case and one that ran.
report() {
  mkdir -p "$scratch/reports"
  cat >"$scratch/reports/$1.xml" <<XML
<testsuites>
    <testcase name="$3" value_param="a name=&quot;x&quot;" status="run" result="skipped" time="0" classname="$2" />
    <testcase name="Ran" status="run" result="completed" time="0" classname="$2" />
</testsuites>
XML
}
# Runs check_skips on the log and reports with LIST as the stage's list, from a ctest count of
# SKIPPED; sets got to "FAILED SKIPPED" after it, and said to what it printed.
check() {
  mkdir -p "$scratch/lists"
  printf '%s\n' "$1" >"$scratch/lists/stage.txt"
  tally_failed=0 tally_skipped=$2
  skip_lists="$scratch/lists" check_skips stage "$scratch/out" "$scratch/reports" >"$scratch/said"
  said=$(cat "$scratch/said")
  got="$tally_failed $tally_skipped"
}

if [ "$(id -u)" = 0 ]; then mine=root other=user; else mine=user other=root; fi

ctest_log A.Listed B.Unlisted
rm -rf "$scratch/reports"
check "A.Listed always why" 2
expect "an unlisted skip fails, a listed one counts" "$got" "1 1"
grep -qx "FAILED: B.Unlisted skipped, and $scratch/lists/stage.txt does not expect it" <<<"$said" ||
  expect "the failure names the test" "$said" "a FAILED line for B.Unlisted"
grep -q "^skipped as expected .*: A.Listed: why$" <<<"$said" ||
  expect "the expected skip is named with its reason" "$said" "a line for A.Listed"

check "A.Listed always x
B.Unlisted $mine y" 2
expect "WHEN of this runner ($mine) applies" "$got" "0 2"
check "A.Listed always x
B.Unlisted $other y" 2
expect "WHEN of the other runner ($other) does not" "$got" "1 1"
check "A.Listed sometimes x" 2
expect "an unknown WHEN fails" "$got" "1 2"

ctest_log
report entry "Inst/Suite" "Case/1"
check "entry:Inst/Suite.Case/1 always x" 0
expect "a case skipped inside an entry counts as a skip" "$got" "0 1"
check "other:Inst/Suite.Case/1 always x" 0
expect "and fails unlisted" "$got" "1 0"

check "entry:Inst/Suite.Case/1 always x
Never.Skipped always x" 0
expect "a listed skip that did not happen does not fail" "$got" "0 1"
grep -q "^note: .* expects Never.Skipped to skip here; it did not$" <<<"$said" ||
  expect "it is noted" "$said" "a note for Never.Skipped"

printf 'Included.One always x\n' >"$scratch/lists/base.txt"
ctest_log Included.One
rm -rf "$scratch/reports"
check "include base.txt" 1
expect "an included list counts" "$got" "0 1"

# Every committed list reads without a fault.
for list in "$source_dir"/tests/skips/*.txt; do
  declare -A expected_why=() expected_seen=()
  out=$(read_skip_list "$list") || expect "$(basename "$list") reads" "$out" ""
  unset expected_why expected_seen
done

[ "$failures" = 0 ] && echo "skip lists: every check passed"
[ "$failures" = 0 ]
