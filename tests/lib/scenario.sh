# shellcheck shell=bash
# What the shell test stages share: bounded waits, a failure's sentence with the logs that
# explain it, scratch folders, and the count that each stage ends with, in one form that
# scripts/test.sh adds up:
#
#   STAGE: N passed, N failed, N skipped
#
# Sourced; defines only functions and the tally_* counters.

tally_passed=0
tally_failed=0
tally_skipped=0
# The logs a failure shows (see fail); a script sets its own.
fail_logs=()

# Polls a condition until it holds or SECONDS have passed. wait_step is the pause between
# two looks (0.05 s unless set).
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep "${wait_step:-0.05}"
  done
}

gone() { ! kill -0 "$1" 2>/dev/null; }

# Says what went wrong, then the logs that fail_logs names, as they are now: each entry is
# LABEL:VARIABLE, or LABEL:VARIABLE:LINES for the last LINES lines of the file that VARIABLE
# names (a scenario's log files change from one scenario to the next). Returns 1, so that
# "check || fail WHY || return 1" reads as it runs; ends the script instead where fail_exits
# is set, for a script of checks that stops at its first failure (checks_end counts it).
fail() {
  echo "FAIL: $*" >&2
  local entry label name lines file
  for entry in "${fail_logs[@]}"; do
    IFS=: read -r label name lines <<<"$entry"
    file=${!name:-}
    if [ -z "$file" ] || [ ! -s "$file" ]; then continue; fi
    if [ -n "$lines" ]; then
      tail -n "$lines" "$file" | sed "s/^/  $label: /" >&2
    else
      sed "s/^/  $label: /" "$file" >&2
    fi
  done
  [ -z "${fail_exits:-}" ] || exit 1
  return 1
}

# Runs scenario_NAME and exits with its result. Under a sanitizer, a report in the program's
# log (LOG) is a failure, whatever the scenario saw.
#
#   end_with_scenario NAME LOG
end_with_scenario() {
  local rc
  "scenario_$1"
  rc=$?
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$2"; then
    fail "a sanitizer reported a fault"
    rc=1
  fi
  exit "$rc"
}

# A scratch folder of its own under TMPDIR (else /tmp), named for what uses it.
scratch_dir() { mktemp -d "${TMPDIR:-/tmp}/padwise-$1.XXXXXX"; }

# The exit code of a scenario that did not run, and says why (automake's, as ctest's entries
# have it as SKIP_RETURN_CODE).
skip_code=77

# Counts one scenario's exit code: 0 passed, $skip_code skipped (a failure where skips_fail
# is set: a scenario that must run), 124 or 137 timed out, anything else failed.
count_result() {
  local name=$1 rc=$2 took=$3
  if [ "$rc" = 0 ]; then
    echo "ok: $name ($took s)"
    tally_passed=$((tally_passed + 1))
  elif [ "$rc" = "$skip_code" ] && [ -z "${skips_fail:-}" ]; then
    echo "skipped: $name ($took s)"
    tally_skipped=$((tally_skipped + 1))
  else
    local why=""
    case $rc in
      "$skip_code") why=", skipped where it must run" ;;
      124 | 137) why=", out of time" ;;
    esac
    echo "FAILED: $name ($took s$why)"
    tally_failed=$((tally_failed + 1))
  fi
}

# Runs one scenario as a command of its own, ended (with what it started in its process
# group) when it is still running after LIMIT seconds, and counts its result.
#
#   run_scenario NAME LIMIT COMMAND...
run_scenario() {
  local name=$1 limit=$2 start=$SECONDS rc
  shift 2
  timeout --kill-after=10 "$limit" "$@"
  rc=$?
  count_result "$name" "$rc" $((SECONDS - start))
}

# The same for a scenario that shares this shell's state (pipes open to a server started
# once for all): a subshell of this shell, ended with SIGTERM (its EXIT trap runs) when it
# still runs after LIMIT seconds.
#
#   run_scenario_here NAME LIMIT COMMAND...
run_scenario_here() {
  local name=$1 limit=$2 start=$SECONDS rc job watchdog
  shift 2
  "$@" &
  job=$!
  # The limit's timer, not a wait for anything: it ends when the scenario does.
  (
    sleep "$limit" &
    timer=$!
    trap 'kill "$timer" 2>/dev/null; exit 0' TERM
    wait "$timer"
    kill -TERM "$job" 2>/dev/null
  ) &
  watchdog=$!
  wait "$job"
  rc=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  [ "$rc" = 143 ] && rc=124
  count_result "$name" "$rc" $((SECONDS - start))
}

# Adds the counts of the ctest runs in a log to the tally. ctest counts a skipped test among
# those that passed and names it under "The following tests did not run:", with the disabled
# ones, which it leaves out of its total.
count_ctest() {
  local counts
  counts=$(awk '
    match($0, /tests passed, [0-9]+ tests failed out of [0-9]+/) {
      split(substr($0, RSTART, RLENGTH), w, " ")
      failed += w[3]; total += w[8]
    }
    /^The following tests did not run:/ { listing = 1; next }
    listing && /^[ \t]+[0-9]+ - / {
      if ($NF == "(Skipped)") skipped++
      else if ($NF == "(Disabled)") disabled++
      next
    }
    { listing = 0 }
    END { print total - failed - skipped, failed + 0, skipped + disabled }' "$1")
  read -r passed failed skipped <<<"$counts"
  tally_passed=$((tally_passed + passed))
  tally_failed=$((tally_failed + failed))
  tally_skipped=$((tally_skipped + skipped))
}

# The names of the entries that a ctest log (OUTPUT) lists as skipped or disabled, and of the
# cases that skipped inside an entry that runs many, as ENTRY:SUITE.CASE from the GoogleTest
# reports in REPORTS (ENTRY.xml each), one a line.
skipped_names() {
  local out=$1 reports=$2 report
  awk '
    /^The following tests did not run:/ { listing = 1; next }
    listing && /^[ \t]+[0-9]+ - / {
      sub(/^[ \t]+[0-9]+ - /, ""); sub(/ \((Skipped|Disabled)\)$/, ""); print; next
    }
    { listing = 0 }' "$out"
  [ -d "$reports" ] || return 0
  for report in "$reports"/*.xml; do
    [ -e "$report" ] || continue
    grep -E '<testcase [^>]*result="skipped"' "$report" |
      sed -E 's/.* name="([^"]*)".* classname="([^"]*)".*/\2.\1/' |
      sed "s|^|$(basename "$report" .xml):|"
  done
}

# Reads a list of expected skips (tests/skips/STAGE.txt) into the arrays expected_why (name
# to reason) and expected_seen, keeping the lines whose WHEN holds for this run. A line
# "include FILE" reads FILE, beside it, first.
read_skip_list() {
  local list=$1 lines line name when reason
  mapfile -t lines <"$list"
  for line in "${lines[@]}"; do
    read -r name when reason <<<"$line"
    case $name in '' | '#'*) continue ;; esac
    if [ "$name" = include ]; then
      read_skip_list "$(dirname "$list")/$when" || return 1
      continue
    fi
    case $when in
      always) ;;
      root) [ "$(id -u)" = 0 ] || continue ;;
      user) [ "$(id -u)" != 0 ] || continue ;;
      *)
        echo "FAIL: $list: $name: WHEN must be always, root or user, not '$when'"
        return 1
        ;;
    esac
    expected_why[$name]=$reason
    expected_seen[$name]=""
  done
}

# Holds the skips of a ctest stage (its log OUTPUT, its reports REPORTS) to the stage's list,
# tests/skips/STAGE.txt (the folder skip_lists where set): each skip is named, one not on the
# list counts as a failure instead, a listed one that did not happen is only noted. The cases
# skipped inside entries are added to the tally's skips (ctest counts only entries).
#
#   check_skips STAGE OUTPUT REPORTS
check_skips() {
  local stage=$1 out=$2 reports=$3 list="${skip_lists:-tests/skips}/$1.txt" name inside=0
  local unexpected=0
  local -A expected_why=() expected_seen=()
  if [ -f "$list" ]; then read_skip_list "$list" || { tally_failed=$((tally_failed + 1)); return; }; fi
  while read -r name; do
    [ -n "$name" ] || continue
    [[ $name == *:* ]] && inside=$((inside + 1))
    if [ -n "${expected_why[$name]+x}" ]; then
      echo "skipped as expected ($list): $name: ${expected_why[$name]}"
      expected_seen[$name]=1
    else
      echo "FAILED: $name skipped, and $list does not expect it"
      unexpected=$((unexpected + 1))
    fi
  done < <(skipped_names "$out" "$reports")
  for name in "${!expected_why[@]}"; do
    [ -n "${expected_seen[$name]}" ] || echo "note: $list expects $name to skip here; it did not"
  done
  tally_skipped=$((tally_skipped + inside - unexpected))
  tally_failed=$((tally_failed + unexpected))
}

# Runs ctest (COMMAND...) and ends with the stage's line from its counts; a ctest that fails
# with no test failed (no tests found, a broken list) counts as one failure. The skips are
# held to the stage's list (check_skips); REPORTS is the build's folder of GoogleTest
# reports, emptied first.
#
#   ctest_stage STAGE REPORTS COMMAND...
ctest_stage() {
  local stage=$1 rc=0
  shift
  tally_passed=0 tally_failed=0 tally_skipped=0
  counted_ctest "$stage" "$@" || rc=1
  tally "$stage"
}

# The stage's last line; returns 0 when nothing failed.
tally() {
  echo "$1: $tally_passed passed, $tally_failed failed, $tally_skipped skipped"
  [ "$tally_failed" = 0 ]
}

# For a script that stops at its first failure: check NAME opens a group of checks, closing
# the one before it; check_done closes the open group, which passed; check_skipped WHY counts
# it as skipped instead; pass WHAT counts one check that passed. From the EXIT trap,
# checks_end RC STAGE counts the group still open as passed when the script got to its end
# (RC 0) and as failed otherwise, and prints the stage's line. An exit code other than 0 with
# no failure counted is one.
check_open=""
check() {
  check_done
  check_open=$1
}
check_done() {
  [ -z "$check_open" ] || tally_passed=$((tally_passed + 1))
  check_open=""
}
check_skipped() {
  echo "skipped: $check_open: $*"
  tally_skipped=$((tally_skipped + 1))
  check_open=""
}
pass() {
  echo "  ok: $*"
  tally_passed=$((tally_passed + 1))
}
# One value checked: expect_eq WHAT GOT WANTED passes WHAT or fails.
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: got [$2], expected [$3]" || return 1
  pass "$1"
}
checks_end() {
  local rc=$1 stage=$2
  if [ -n "$check_open" ] && [ "$rc" = 0 ]; then
    tally_passed=$((tally_passed + 1))
  elif [ -n "$check_open" ]; then
    echo "FAILED: $check_open" >&2
    tally_failed=$((tally_failed + 1))
  elif [ "$rc" != 0 ] && [ "$tally_failed" = 0 ]; then
    tally_failed=1
  fi
  check_open=""
  tally "$stage" || true
}

# Runs a stage's part that ends with a line of its own (or ctest, whose counts it reads) and
# adds its counts to the tally; returns the part's exit code. A part that fails without a
# failure counted counts one.
#
#   counted COMMAND...
counted() {
  local out rc=0 line p=0 f=0 s=0
  out=$(mktemp)
  { "$@" 2>&1 | tee "$out"; } || rc=$?
  line=$(tr -d '\r' <"$out" | grep -E "$tally_form" | tail -n1 || true)
  if [ -n "$line" ]; then
    read -r p f s <<<"$(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped$/\1 \2 \3/' <<<"$line")"
    tally_passed=$((tally_passed + p))
    tally_failed=$((tally_failed + f))
    tally_skipped=$((tally_skipped + s))
  else
    local before=$tally_failed
    count_ctest "$out"
    f=$((tally_failed - before))
  fi
  rm -f "$out"
  if [ "$rc" != 0 ] && [ "$f" = 0 ]; then tally_failed=$((tally_failed + 1)); fi
  return "$rc"
}

# The same for a ctest run that is one part of a stage: its counts go to the tally, and its
# skips are held to the list tests/skips/LIST.txt (check_skips; REPORTS, emptied first, is the
# build's folder of GoogleTest reports). Returns 0 when ctest passed and no skip failed.
#
#   counted_ctest LIST REPORTS COMMAND...
counted_ctest() {
  local list=$1 reports=$2 out rc=0 before=$tally_failed
  shift 2
  rm -rf "$reports"
  out=$(mktemp)
  { "$@" 2>&1 | tee "$out"; } || rc=$?
  count_ctest "$out"
  check_skips "$list" "$out" "$reports"
  rm -f "$out"
  if [ "$rc" != 0 ] && [ "$tally_failed" = "$before" ]; then tally_failed=$((tally_failed + 1)); fi
  [ "$tally_failed" = "$before" ]
}

# A stage's line, as a pattern.
tally_form='^[a-z][a-z0-9 -]*: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$'
