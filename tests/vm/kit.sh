# shellcheck shell=bash
# shellcheck disable=SC2154  # work, the scratch folder, is the sourcing script's
# The kit program of the test machine (padwise_vm_kit), driven through two fifos in $work:
# start_kit_program PROGRAM [OPTION...] starts it; kit CMD sends one command and waits for
# its answer, which lands in $reply; strike_counted hits a pad once. Sourced by the machine's
# scenarios, which define fail.

start_kit_program() {
  mkfifo "$work/kit.in" "$work/kit.out"
  "$@" <"$work/kit.in" >"$work/kit.out" 2>&1 &
  exec 7>"$work/kit.in" 8<"$work/kit.out"
}

kit() {
  echo "$*" >&7
  reply=""
  read -r -t 30 reply <&8 || { fail "the kit did not answer '$*'"; return 1; }
  [[ $reply != error* ]] || { fail "kit: '$*': $reply"; return 1; }
}

# A hit on pad B that waits, a bounded while, for its keystroke before the pad goes up again:
# strike_counted COUNT B [REPORT], COUNT printing how many keystrokes the focused window has
# had, REPORT (fail unless given) saying that none came.
strike_counted() {
  local count=$1 pad=$2 report=${3:-fail} before
  before=$("$count")
  kit down "$pad" || return 1
  wait_for 30 counted_past "$count" "$before" || { "$report" "pad $pad typed nothing"; return 1; }
  kit up "$pad"
}
counted_past() { [ "$("$1")" -gt "$2" ]; }

# Stops the process PID (SIGSTOP: all its threads) six times for 300 ms, 300 ms apart, as
# hits go on from a hits-bg.
stop_six_times() {
  for _ in 1 2 3 4 5 6; do
    kill -STOP "$1" || return 1
    sleep 0.3 # the stall itself, not a wait for anything
    kill -CONT "$1" || return 1
    sleep 0.3 # hits between the stalls
  done
}
