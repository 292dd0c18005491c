#!/usr/bin/env bash
# The probe's key sink on the virtual screen, as the tests in the test machine use it: it takes
# the foreground and the keyboard focus and reports each key message, typed through the X
# server (xdotool) and by another Wine program through keybd_event (padwise's own sender); it
# takes the foreground back when another window takes it; it ends on "quit", at its time
# limit and when its window is closed.
#
#   keysink-test.sh BUILD_DIR ARTIFACT_DIR
#
# Expects DISPLAY, WINEPREFIX and WINEDEBUG from run-all.sh. It types, so it runs only on a
# private screen (PADWISE_PRIVATE_DISPLAY=1) and skips elsewhere. Exits non-zero on the first
# check that fails.
set -uo pipefail
# shellcheck source=tests/lib/scenario.sh
. "$(dirname "$0")/../lib/scenario.sh"

build=$(cd "$1" && pwd)
artifacts=$2
mkdir -p "$artifacts"
probe_exe=$build/tests/windows/padwise_probe.exe
[ -f "$probe_exe" ] || { echo "keysink-test: $probe_exe is missing; build it first" >&2; exit 1; }
if [ "${PADWISE_PRIVATE_DISPLAY:-}" != 1 ]; then
  echo "keysink-test: skipped: DISPLAY=${DISPLAY:-} is not a private screen, and this types"
  tally_skipped=1
  tally keysink-test
  exit 0
fi

# Each pass is one check; the first failure ends the run, and the EXIT trap counts it.
fail_exits=1 fail_logs=("sink:sink_out")
# shellcheck source=tests/windows/wine_probe.sh
. "$(dirname "$0")/wine_probe.sh"

scratch=$(mktemp -d "$artifacts/keysink.XXXXXX")
sink_pid=""
cleanup() {
  local rc=$?
  exec 7>&- 2>/dev/null
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null
  wait # for the shells that note the exit codes
  rm -rf "$scratch"
  checks_end "$rc" keysink-test
}
trap cleanup EXIT

# Starts a key sink with that time limit; its stdin is fd 7, its lines go to $sink_out and its
# exit code to $sink_rc once it ends.
sinks=0
start_sink() {
  sinks=$((sinks + 1))
  sink_out=$scratch/out.$sinks
  sink_rc=$scratch/rc.$sinks
  rm -f "$scratch/in"
  mkfifo "$scratch/in"
  rm -f "$sink_rc.pid"
  (
    wine "$probe_exe" keysink "$1" <"$scratch/in" >"$sink_out" 2>>"$artifacts/keysink.log" &
    echo $! >"$sink_rc.pid"
    wait $!
    echo $? >"$sink_rc.tmp" && mv "$sink_rc.tmp" "$sink_rc"
  ) &
  exec 7>"$scratch/in"
  for _ in $(seq 100); do
    [ -s "$sink_rc.pid" ] && break
    sleep 0.05 # polling for the background shell to name its child
  done
  sink_pid=$(cat "$sink_rc.pid")
  wait_lines 1 || fail "the sink never started"
  expect_line 1 ready
}

line() { sed -n "${1}p" "$sink_out"; }
count() { wc -l <"$sink_out"; }
expect_line() { [ "$(line "$1")" = "$2" ] || fail "line $1 is [$(line "$1")], not [$2]"; }

# Waits a bounded while for the sink to have printed at least N lines.
wait_lines() {
  for _ in $(seq 200); do
    [ "$(count)" -ge "$1" ] && return 0
    sleep 0.05 # polling for the sink's output
  done
  return 1
}

# Waits a bounded while for the X server's input focus to be on the sink's window.
wait_x_focus() {
  local sink
  for _ in $(seq 200); do
    sink=$(xdotool search --name '^Padwise key sink$' 2>/dev/null | head -n 1)
    [ -n "$sink" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$sink" ] && return 0
    sleep 0.05 # polling for the X server's focus
  done
  echo "keysink-test: the sink's X window is [$sink]," \
    "the X focus on [$(xdotool getwindowfocus 2>&1)]" >&2
  return 1
}

# Waits for the sink to end; checks its exit code.
expect_end() {
  local what=$1
  for _ in $(seq 200); do
    [ -f "$sink_rc" ] && break
    sleep 0.1 # polling for the process to end, a bounded while
  done
  [ -f "$sink_rc" ] || fail "$what: the sink still runs"
  [ "$(cat "$sink_rc")" = 0 ] || fail "$what: the sink ended with $(cat "$sink_rc")"
  exec 7>&-
  sink_pid=""
  pass "$what: the sink ended with 0"
}

# Checks the lines printed after line FROM; sorted first with --any-order.
expect_lines() {
  local what=$1 from=$2 sort=cat
  shift 2
  [ "$1" = --any-order ] && { sort="sort"; shift; }
  wait_lines $((from + $#)) || fail "$what: $(($(count) - from)) lines, expected $#"
  local got wanted
  got=$(tail -n +$((from + 1)) "$sink_out" | $sort | tr '\n' ',')
  wanted=$(printf '%s\n' "$@" | $sort | tr '\n' ',')
  [ "$got" = "$wanted" ] || fail "$what: got [$got], expected [$wanted]"
  pass "$what"
}

echo "== keys typed through the X server and through keybd_event reach the sink"
start_sink 60000
pass "ready: the sink has the foreground and the keyboard focus"
xdotool key a
expect_lines "a through the X server" 1 "down 65 30" "char 97" "up 65 30"
# Which of Shift and B xdotool lets go of first is its own business.
xdotool key shift+b
expect_lines "shift+b through the X server" 4 --any-order \
  "down 16 42" "down 66 48" "char 66" "up 66 48" "up 16 42"
probe sendkeys "xY" || fail "sendkeys failed"
expect_lines "xY through keybd_event from another program" 9 \
  "down 88 45" "char 120" "up 88 45" "down 16 42" "down 89 21" "char 89" "up 89 21" "up 16 42"

echo "== another window takes the foreground: the sink says so once and takes it back"
probe take-foreground 1500 &
other=$!
wait_lines 18 || fail "the sink did not notice the other window"
expect_line 18 lost-focus
probe wait-foreground "Padwise key sink" 10000 || fail "the sink did not take the foreground back"
# Wine hands the X input focus over after its own foreground, from the sink's process. On a
# loaded machine Wine's foreground came back to the sink while the X focus stayed on another
# window for good (2 runs in 8 on two busy cores): what is checked here is the sink, so X is
# then given the focus by hand, and said so.
if ! wait_x_focus; then
  echo "keysink-test: note: the X focus did not follow Wine's foreground; focusing the sink"
  xdotool search --name '^Padwise key sink$' windowfocus 2>/dev/null
  wait_x_focus || fail "the X input focus did not come to the sink"
fi
xdotool key z
expect_lines "z after the foreground came back" 18 "down 90 44" "char 122" "up 90 44"
wait "$other"
[ "$(grep -c lost-focus "$sink_out")" = 1 ] || fail "lost-focus said more than once"
pass "lost-focus said once"
echo quit >&7
expect_end "quit on stdin"

echo "== the time limit and a closed window end the sink"
start_sink 2000
expect_end "the time limit"
start_sink 60000
probe close-title "Padwise key sink" || fail "no key sink window to close"
expect_end "its window closed"

echo "keysink-test: passed"
