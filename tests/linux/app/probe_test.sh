#!/usr/bin/env bash
# The probe the shell tests wait with, while another client creates and destroys nested
# windows as fast as it can: each wait ends with its answer or its time-out, and never with
# an X error. Runs on a private display with a tray host (with-xvfb.sh --tray).
#
#   probe_test.sh       (PADWISE_X11_PROBE names the built x11_probe)
set -uo pipefail
probe=${PADWISE_X11_PROBE:?set PADWISE_X11_PROBE to the built x11_probe}
[ "${PADWISE_PRIVATE_DISPLAY:-}" = 1 ] || { echo "run through with-xvfb.sh --tray" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/padwise-probe-test.XXXXXX")
trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$scratch"' EXIT
"$probe" churn churn 60 &
churn=$!

failed=0
# command, what it may end with
check() {
  local allowed=$1
  shift
  local rc
  "$probe" "$@" >"$scratch/out" 2>"$scratch/err"
  rc=$?
  if [[ " $allowed " != *" $rc "* ]] || [ -s "$scratch/err" ]; then
    echo "FAIL: x11_probe $* ended with $rc and said: $(cat "$scratch/err")" >&2
    failed=1
  elif [ "$rc" = 0 ] && [ "$1" != undocked ]; then
    # A window found is measured: its id and its place.
    [[ $(cat "$scratch/out") =~ ^[0-9]+( -?[0-9]+)+$ ]] ||
      { echo "FAIL: x11_probe $* printed: $(cat "$scratch/out")" >&2; failed=1; }
  fi
}

for _ in 1 2 3; do
  check 1 docked nothing-of-this-class 1   # walks the tree and reads classes only
  check "0 1" docked churn 1               # measures windows as they vanish
  check "0 1" undocked churn 1
  check "0 1" menu churn 1
done
kill -0 "$churn" || { echo "FAIL: the churn ended early" >&2; failed=1; }
[ "$failed" = 0 ] && echo "probe: every wait ended cleanly amid the churn"
exit "$failed"
