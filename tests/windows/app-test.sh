#!/usr/bin/env bash
# padwise.exe itself under Wine on an X screen: hidden start and the registry key, the single
# instance, the tray messages, the device list and a look again on each kind of device
# notice, key assignment with real clicks and keys, OK and the stored table, the menu's
# "Close", Exit, the error box for a stored value of the wrong type (KeySet, and KeyGaps,
# which costs only the gaps), and a second start while the first copy is minimised.
#
#   app-test.sh BUILD_DIR ARTIFACT_DIR
#
# Expects DISPLAY, WINEPREFIX and WINEDEBUG from run-all.sh. Exits non-zero on the first
# check that fails; screenshots of the window go to ARTIFACT_DIR.
set -uo pipefail

build=$(cd "$1" && pwd)
artifacts=$2
mkdir -p "$artifacts"
exe=$build/programs/windows/padwise.exe
probe_exe=$build/tests/windows/padwise_probe.exe
timeout_ms=20000


for f in "$exe" "$probe_exe"; do
  [ -f "$f" ] || { echo "app-test: $f is missing; build it first" >&2; exit 1; }
done

# shellcheck source=tests/lib/scenario.sh
. "$(dirname "$0")/../lib/scenario.sh"
# Each pass is one check; the first failure ends the run, and the EXIT trap counts it.
fail_exits=1
# shellcheck source=tests/windows/wine_probe.sh
. "$(dirname "$0")/wine_probe.sh"

# Copies of padwise.exe started here, by the pid of their Wine process.
pids=()
cleanup() {
  local rc=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -f "$artifacts"/rc.*
  checks_end "$rc" app-test
}
trap cleanup EXIT

# Starts padwise.exe in the background; $run_rc names the file its exit code goes to.
start() {
  run_rc=$(mktemp "$artifacts/rc.XXXXXX")
  rm -f "$run_rc"
  local pidfile=$run_rc.pid
  (
    wine "$exe" >>"$artifacts/padwise.log" 2>&1 &
    echo $! >"$pidfile"
    wait $!
    echo $? >"$run_rc.tmp" && mv "$run_rc.tmp" "$run_rc"
  ) &
  for _ in $(seq 100); do
    [ -s "$pidfile" ] && break
    sleep 0.05 # polling for the background shell to name its child
  done
  run_pid=$(cat "$pidfile")
  pids+=("$run_pid")
  probe wait-app "$timeout_ms" || fail "padwise.exe did not come up"
}

# Waits for the copy started last to end, and checks that it ended with 0.
expect_exit_0() {
  local what=$1 waited=0
  while [ ! -f "$run_rc" ] && [ "$waited" -lt 200 ]; do
    sleep 0.1  # polling for the process to end, a bounded while
    waited=$((waited + 1))
  done
  [ -f "$run_rc" ] || fail "$what: padwise.exe still runs"
  [ "$(cat "$run_rc")" = 0 ] || fail "$what: padwise.exe ended with $(cat "$run_rc")"
  probe wait-gone "$timeout_ms" || fail "$what: the application window is still there"
  pass "$what: padwise.exe ended with 0"
}

# A click at the centre of a channel, OK or Exit button, as the mouse makes it.
click_button() {
  local x y w h
  read -r x y w h < <(probe button-rect "$1") || fail "no button $1"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}

screenshot() {
  local x y w h
  read -r x y w h < <(probe rect)
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$artifacts/$1" ||
    fail "no screenshot $1"
  echo "  screenshot: $artifacts/$1"
}

# The buttons, as the probe sorts them: ten channels in the first row, then Exit and OK.
OK=11
EXIT=10

echo "== first start: hidden, key created, one copy"
wine reg delete 'HKLM\Software\Padwise' /f >/dev/null 2>&1
start
expect_eq "starts hidden" "$(probe visible)" 0
wine reg query 'HKLM\Software\Padwise' >/dev/null 2>&1 || fail "HKLM\\Software\\Padwise was not created"
pass "HKLM\\Software\\Padwise exists"
if wine reg query 'HKLM\Software\Padwise' /v KeySet >/dev/null 2>&1; then
  fail "a first start stored a KeySet"
fi
main=$(probe main)
expect_eq "tray icon added for the main window" "$(probe icon "$main")" 1
first_pid=$run_pid
first_rc=$run_rc

timeout 60 wine "$exe"
expect_eq "a second copy ends with" "$?" 0
kill -0 "$first_pid" 2>/dev/null || fail "the first copy ended too"
expect_eq "rendezvous windows" "$(probe apps)" 1
expect_eq "the second copy did not open the window" "$(probe visible)" 0

echo "== the tray icon's messages"
probe tray 513 # a single click
probe tray 514
expect_eq "a single click does nothing" "$(probe visible)" 0
probe tray 515 9999 # a double click, whatever WParam says
probe wait-visible 1 "$timeout_ms" || fail "a double click did not show the window"
pass "a double click shows the window"
expect_eq "device label" "$(probe label 0)" "Can not find RMT-420 device!"
expect_eq "status label empty" "$(probe label 1)" ""
screenshot padwise-window.png

echo "== a device change makes it look again; without a joystick nothing changes"
no_kit="visible=0 enabled=0 index=-1 text=ComboBox1"
expect_eq "device list" "$(probe combo)" "$no_kit"
expect_eq "its entries" "$(probe combo-items | tr '\n' ' ')" "$(printf 'None %.0s' $(seq 10))"
probe wait-text label 0 "Can not find RMT-420 device!" "$timeout_ms" ||
  fail "wait-text on the device label"
pass "wait-text reads the device label"
# The list, marked from outside, is filled anew by each look again.
for notice in "devicechange" "devicechange arrival" "devicechange removal" \
  "inputdevicechange arrival" "inputdevicechange removal"; do
  probe combo-settext "marked" || fail "$notice: the list did not take the mark"
  expect_eq "$notice: marked" "$(probe combo)" "visible=0 enabled=0 index=-1 text=marked"
  # shellcheck disable=SC2086 # the command and its argument
  probe $notice || fail "$notice: not answered"
  probe wait-combo "$no_kit" "$timeout_ms" || fail "$notice: no look again"
  pass "$notice: looked again"
done
expect_eq "device label after the device changes" "$(probe label 0)" "Can not find RMT-420 device!"
expect_eq "still shown after the device changes" "$(probe visible)" 1
kill -0 "$run_pid" 2>/dev/null || fail "the program ended on a device change"
screenshot padwise-window-devicechange.png

echo "== key assignment with the mouse and the keyboard"
click_button 0
xdotool key q
probe wait-text button 0 q "$timeout_ms" || fail "channel 1 did not take q"
probe wait-text label 1 "You set key value = 113" "$timeout_ms" || fail "no status for q"
pass "channel 1 = q"
click_button 1
xdotool key shift+w
probe wait-text button 1 W "$timeout_ms" || fail "channel 2 did not take W"
probe wait-text label 1 "You set key value = 87" "$timeout_ms" || fail "no status for W"
pass "channel 2 = W"
xdotool key q
probe wait-text label 1 "Error! Please set again!" "$timeout_ms" || fail "q taken twice"
expect_eq "a used key is refused" "$(probe wait-text button 1 W 1000 && echo W)" W
click_button 2
probe char 0xE9 # é in Windows-1252
probe wait-text label 1 "You set key value = -23" "$timeout_ms" || fail "no status for 0xE9"
pass "channel 3 = 0xE9, reported as a signed byte"
screenshot padwise-assigned.png # channel 3 is down
click_button 3
click_button 3 # down and up again: no channel selected
xdotool key z
probe wait-text label 1 "Error! Please set again!" "$timeout_ms" || fail "z went somewhere"
expect_eq "channel 4 stays unassigned" "$(probe wait-text button 3 '' 1000 && echo empty)" empty

echo "== OK stores the table"
click_button $OK
probe wait-visible 0 "$timeout_ms" || fail "OK did not hide the window"
pass "OK hides the window"
# The save runs beside the UI thread: it lands just after the window hides.
stored_keyset=""
waited=0
while [ "$waited" -lt 100 ]; do
  stored_keyset=$(probe regget HKLM 'Software\Padwise' KeySet 2>/dev/null)
  [ "$stored_keyset" = "1 71 57 e9 00" ] && break
  sleep 0.1 # polling for the save to land, a bounded while
  waited=$((waited + 1))
done
expect_eq "KeySet as stored (type, bytes)" "$stored_keyset" "1 71 57 e9 00"
keyset=$(wine reg query 'HKLM\Software\Padwise' /v KeySet | tr -d '\r' | awk '$1 == "KeySet" {print $2, substr($3, 1, 2)}')
expect_eq "wine reg query reads KeySet" "$keyset" "REG_SZ qW"

echo "== the menu's Close ends the program"
xdotool mousemove 300 300
probe tray 516
read -r mx my mw mh < <(probe wait-menu "$timeout_ms") || fail "the right button opened no menu"
expect_eq "menu opens at the pointer" "$mx $my" "300 300"
xdotool mousemove $((mx + mw / 2)) $((my + mh * 3 / 4)) click 1
run_rc=$first_rc
expect_exit_0 "Close"

echo "== the stored table comes back; Exit ends the program"
start
probe tray 515
probe wait-visible 1 "$timeout_ms" || fail "the window did not show"
probe wait-text button 0 q "$timeout_ms" || fail "channel 1 was not loaded"
probe wait-text button 1 W "$timeout_ms" || fail "channel 2 was not loaded"
pass "the table is loaded at start"

echo "== a second start while the first copy is minimised restores it"
probe minimize-app
probe wait-visible 0 "$timeout_ms" || fail "minimising the application left the window shown"
expect_eq "application minimised" "$(probe app-iconic)" 1
timeout 60 wine "$exe"
expect_eq "a second copy ends with" "$?" 0
probe wait-visible 1 "$timeout_ms" || fail "the second copy did not restore the first"
expect_eq "application restored" "$(probe app-iconic)" 0
click_button $EXIT
expect_exit_0 "Exit"

echo "== two copies started at once: exactly one keeps running, 20 times"
winexe=$(winepath -w "$exe" 2>/dev/null | tr -d '\r')
for trial in $(seq 20); do
  probe two-at-once "$winexe" "$timeout_ms" || fail "two at once, trial $trial"
  probe wait-gone "$timeout_ms" || fail "two at once, trial $trial: a copy stayed"
done
pass "two at once: one copy kept running in each of 20 trials"

echo "== a stored value of the wrong type: the error box, and the program goes on"
wine reg add 'HKLM\Software\Padwise' /v KeySet /t REG_DWORD /d 5 /f >/dev/null 2>&1
start
box=$(probe wait-error "$timeout_ms") || fail "no error box"
expect_eq "error box text" "$box" "Invalid data type for 'KeySet'."
probe dismiss-error
probe tray 515
probe wait-visible 1 "$timeout_ms" || fail "no window after the error"
expect_eq "captions not refreshed" "$(probe wait-text button 0 '' 1000 && echo empty)" empty
probe close
expect_exit_0 "WM_CLOSE"

echo "== a KeyGaps of the wrong type: KeySet loads without gaps, and the box says so"
wine reg add 'HKLM\Software\Padwise' /v KeySet /t REG_SZ /d "a c" /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Padwise' /v KeyGaps /t REG_DWORD /d 2 /f >/dev/null 2>&1
start
box=$(probe wait-error "$timeout_ms") || fail "no error box"
expect_eq "error box text" "$box" "Invalid data type for 'KeyGaps'. Padwise loaded the keys without it, so a channel that was left unassigned may hold a space: choose Adjust, check the keys and press OK to store them again."
probe dismiss-error
probe tray 515
probe wait-visible 1 "$timeout_ms" || fail "no window after the error"
probe wait-text button 0 a "$timeout_ms" || fail "channel 1 was not loaded"
probe wait-text button 2 c "$timeout_ms" || fail "channel 3 was not loaded"
pass "KeySet loaded in spite of KeyGaps"
probe close
expect_exit_0 "WM_CLOSE"

echo "app-test: passed"
