# shellcheck shell=bash
# shellcheck disable=SC2154  # work, the scratch folder, is the sourcing script's
# The kit program of the test machine (padwise_vm_kit), driven through two fifos in $work:
# start_kit_program PROGRAM [OPTION...] starts it; kit CMD sends one command and waits for
# its answer, which lands in $reply. Sourced by the machine's scenarios, which define fail.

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
