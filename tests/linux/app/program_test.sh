#!/usr/bin/env bash
# The padwise program as a person meets it, each scenario on a private X server of its own
# (with-xvfb.sh) with trayer as the tray host and openbox as the window manager: the icon
# docks, a double click shows the window, a channel button and a typed key assign it, OK
# stores it, a restart shows it again; a second start hands over to the running copy and
# ends; no display, no tray, a stale socket, two starts at once, SIGTERM, the X server gone
# after OKs whose saves wait for the disk, and a named pipe where the key table should be.
#
#   program_test.sh PADWISE ARTIFACTS_DIR [SCENARIO...]     (every scenario when none is named)
#   program_test.sh --list                                  (their names)
#
# Each scenario has a time limit (PROGRAM_SCENARIO_LIMIT seconds, 60 unless set); ctest runs
# each as an entry of its own. Leaves the screenshots in ARTIFACTS_DIR (padwise-window.png
# is the window as first shown, padwise-tray*.png the docked icon and its menu).
# PADWISE_X11_PROBE names the built x11_probe. Every wait is bounded.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# --- helpers (inside a scenario) ------------------------------------------------------------

# shellcheck source=tests/lib/scenario.sh
. "$here/../../lib/scenario.sh"
fail_logs=("padwise:log")

# shellcheck source=tests/linux/app/window.sh
. "$here/window.sh"
state_is() { [ "$("$probe" state "$1")" = "$2" ]; }

# Waits for the docked icon; sets icon_x, icon_y to its centre.
docked_icon() {
  local line
  line=$("$probe" docked padwise 10) || return 1
  read -r _ icon_x icon_y <<<"$line"
}

# Double-clicks the icon and waits for the window; sets win to it.
open_from_tray() {
  xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 60 1
  wait_for 10 window_shown || return 1
  win=$(visible_window)
}

# The corner of the screen left of the docked icon, where its menu opens, for the README
# (docs/images/refresh.sh); the pointer stays where it is. Not a check: a shot that fails
# leaves no file.
shoot_tray() {
  local left=$((icon_x - 116))
  [ "$left" -ge 0 ] || left=0
  import -window root -crop "128x64+${left}+0" +repage "$1" || rm -f "$1"
}

stored() { grep -qF -- "$1" "$(keys_file)" 2>/dev/null; }

# --- scenarios ------------------------------------------------------------------------------

# Double click, assign, OK, the file, the screenshot, close from the tray menu, restart.
scenario_assign_and_restart() {
  start_padwise
  docked_icon || fail "the tray icon did not dock" || return 1
  open_from_tray || fail "a double click on the icon did not show the window" || return 1
  wait_for 5 is_active "$win" || fail "the shown window did not become the active one" || return 1
  measure
  mkdir -p "$artifacts"
  xdotool mousemove 0 767
  import -frame -window "$win" "$artifacts/padwise-window.png" || fail "no screenshot" || return 1
  shoot_row "$work/row-empty.png"

  channel 3
  xdotool key x
  channel 3  # up again, so that the row looks as it will after a restart
  shoot_row "$work/row-assigned.png"
  same_image "$work/row-empty.png" "$work/row-assigned.png" &&
    { fail "the channel button shows no caption after the key press"; return 1; }
  import -frame -window "$win" "$artifacts/padwise-window-assigned.png"

  click_control 224 96 100 25  # OK
  wait_for 5 window_hidden || fail "OK did not hide the window" || return 1
  wait_for 5 stored '"KeySet" = string "  x"' || fail "OK did not store the key: $(cat "$(keys_file)" 2>&1)" || return 1

  # Close from the tray menu: a right press opens it at the pointer. The icon is looked up
  # again: the tray host may have moved it since it docked.
  docked_icon || fail "the icon left the tray" || return 1
  shoot_tray "$artifacts/padwise-tray.png"
  xdotool mousemove "$icon_x" "$icon_y" click 3
  local menu
  menu=$("$probe" menu padwise 5) || fail "a right click on the icon opened no menu" || return 1
  shoot_tray "$artifacts/padwise-tray-menu.png"
  read -r _ mx my mw mh <<<"$menu"
  xdotool mousemove $((mx + mw / 2)) $((my + mh * 3 / 4)) click 1  # the second item, Close
  wait_for 10 gone "$pid" || fail "Close in the tray menu did not end the program" || return 1
  wait "$pid" || fail "the program ended with $?" || return 1
  "$probe" undocked padwise 5 || fail "the icon stayed after the program ended" || return 1

  start_padwise
  docked_icon || fail "the icon did not dock after the restart" || return 1
  open_from_tray || fail "the window did not show after the restart" || return 1
  measure
  shoot_row "$work/row-restarted.png"
  same_image "$work/row-assigned.png" "$work/row-restarted.png" ||
    fail "the restart shows other captions than were stored (see $artifacts)" ||
    { cp "$work"/row-*.png "$artifacts/"; return 1; }

  click_control 120 96 100 25  # Exit
  wait_for 10 gone "$pid" || fail "Exit did not end the program" || return 1
  wait "$pid" || fail "the program ended with $?" || return 1
}

# A second start while the first sits in the tray: it ends with 0, the first runs on,
# hidden, with its one icon.
scenario_second_start_in_tray() {
  start_padwise
  local first=$pid
  docked_icon || fail "the tray icon did not dock" || return 1
  local said
  said=$(timeout 10 "$padwise" 2>&1)
  local rc=$?
  [ "$rc" = 0 ] || fail "the second start ended with $rc" || return 1
  # It hands over and ends: it sets up no keyboard, store or tray that would speak up.
  [ -z "$said" ] || fail "the second start said: $said" || return 1
  kill -0 "$first" || fail "the first copy ended" || return 1
  window_hidden || fail "the second start opened the running copy's window" || return 1
  "$probe" docked padwise 1 >/dev/null || fail "the first copy lost its icon" || return 1
  kill "$first"
}

# A second start while the first copy's window is minimised restores it; the close box
# (the window manager's close, asked for as its title bar asks for it) then ends the program
# like Exit.
scenario_second_start_restores() {
  start_padwise
  local first=$pid
  docked_icon || fail "the tray icon did not dock" || return 1
  open_from_tray || fail "the window did not show" || return 1
  xdotool windowminimize "$win"
  wait_for 5 state_is "$win" iconic || fail "the window did not minimise" || return 1
  timeout 10 "$padwise" >>"$log" 2>&1 || fail "the second start ended with $?" || return 1
  wait_for 5 state_is "$win" normal || fail "the second start did not restore the window" || return 1
  kill -0 "$first" || fail "the first copy ended" || return 1

  # Not Alt+F4: under load, openbox now and then let a typed Alt+F4 pass without closing
  # (2 runs in 100), while the same window closed at the next request.
  "$probe" close "$win"
  wait_for 10 gone "$first" || fail "the close box did not end the program" || return 1
  wait "$first" || fail "the program ended with $?" || return 1
  "$probe" undocked padwise 5 || fail "the icon stayed after the close box" || return 1
}

# Two copies started at once: one keeps running, the other ends with 0.
scenario_two_at_once() {
  "$padwise" >>"$log" 2>&1 &
  local a=$!
  "$padwise" >>"$log" 2>&1 &
  local b=$!
  docked_icon || fail "no icon docked" || return 1
  # shellcheck disable=SC2317  # called through wait_for
  either_gone() { gone "$a" || gone "$b"; }
  wait_for 10 either_gone || fail "both copies kept running" || return 1
  local ended=$a running=$b
  gone "$b" && ended=$b running=$a
  wait "$ended" || fail "the copy that gave way ended with $?" || return 1
  kill -0 "$running" || fail "neither copy kept running" || return 1
  kill "$running"
}

# A copy killed outright leaves its socket; the next start must not take it for a copy.
scenario_stale_socket() {
  start_padwise
  docked_icon || fail "the tray icon did not dock" || return 1
  kill -9 "$pid"
  wait "$pid" 2>/dev/null
  [ -S "$XDG_RUNTIME_DIR/padwise/padwise.socket" ] || fail "expected the killed copy's socket" || return 1
  "$probe" undocked padwise 5 || fail "the killed copy's icon stayed" || return 1
  start_padwise
  docked_icon || fail "a stale socket kept the next start from running" || return 1
  kill -0 "$pid" || fail "the next start ended" || return 1
  kill "$pid"
}

# A log-off's SIGTERM ends the program as a log-off ends it: the loop ends, teardown runs,
# and it leaves neither its socket nor its icon behind.
scenario_terminate() {
  start_padwise
  docked_icon || fail "the tray icon did not dock" || return 1
  [ -S "$XDG_RUNTIME_DIR/padwise/padwise.socket" ] || fail "no rendezvous socket" || return 1
  kill -TERM "$pid"
  wait_for 10 gone "$pid" || fail "SIGTERM did not end the program" || return 1
  wait "$pid" || fail "after SIGTERM the program ended with $?" || return 1
  [ ! -e "$XDG_RUNTIME_DIR/padwise/padwise.socket" ] || fail "the socket stayed behind" || return 1
  "$probe" undocked padwise 5 || fail "the icon stayed behind" || return 1
}

# The X server goes from under the program (the session's display ended): it ends at once,
# by itself and not by a signal, and does not spin or wait on a connection that is gone.
scenario_display_lost() {
  start_padwise
  docked_icon || fail "the tray icon did not dock" || return 1
  kill -KILL "$PADWISE_XVFB_PID"
  wait_for 10 gone "$pid" || fail "the program kept running without its X server" || return 1
  wait "$pid"
  local rc=$?
  [ "$rc" != 0 ] && [ "$rc" -lt 128 ] || fail "without its X server it ended with $rc" || return 1
}

# OKs while the disk holds their saves, then the X server goes: the program still ends by
# itself, but only once the last table OK stored is on disk. PADWISE_FSYNC_GATE names the
# slow disk (fsync_gate.cpp): each sync of the key file waits for a byte from the gate.
scenario_display_lost_after_oks() {
  local gate="$work/disk" gate_fd n keys=(a b c)
  mkfifo "$gate" || fail "no gate" || return 1
  exec {gate_fd}<>"$gate"
  # ASan wants its runtime first among the libraries; the gate only passes fsync on.
  LD_PRELOAD=${PADWISE_FSYNC_GATE:?set PADWISE_FSYNC_GATE to the built gate} \
    FSYNC_GATE_FIFO="$gate" FSYNC_GATE_UNDER="$XDG_CONFIG_HOME" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-} verify_asan_link_order=0" "$padwise" >>"$log" 2>&1 &
  pid=$!
  docked_icon || fail "the tray icon did not dock" || return 1
  # Channel n gets the n-th key: the tables a, ab, abc.
  for n in 1 2 3; do
    open_from_tray || fail "the window did not show for OK $n" || return 1
    wait_for 5 is_active "$win" || fail "the window did not become the active one" || return 1
    measure
    channel "$n"
    xdotool key "${keys[n - 1]}"
    click_control 224 96 100 25 # OK
    wait_for 5 window_hidden || fail "OK $n did not hide the window" || return 1
  done
  ! stored KeySet || fail "a save passed the held disk: $(cat "$(keys_file)")" || return 1

  kill -KILL "$PADWISE_XVFB_PID"
  # Seen by the program (Qt says so as it ends the process), and only then the disk answers.
  wait_for 10 grep -q "X11 connection broke" "$log" ||
    fail "the program did not see its X server go" || return 1
  printf '%4096s' '' >&"$gate_fd"
  wait_for 20 gone "$pid" || fail "the program kept running without its X server" || return 1
  wait "$pid"
  local rc=$?
  [ "$rc" != 0 ] && [ "$rc" -lt 128 ] || fail "without its X server it ended with $rc" || return 1
  stored '"KeySet" = string "abc"' ||
    fail "the last table OK stored is not on disk: $(cat "$(keys_file)" 2>&1)" || return 1
}

# No tray host: one sentence on stderr, and the window is shown at start; once OK has
# hidden it, a second start shows it again; a tray host that starts later gets the icon.
scenario_no_tray() {
  start_padwise
  wait_for 10 window_shown || fail "without a tray the window was not shown" || return 1
  grep -q 'no system tray' "$log" || fail "without a tray nothing was said" || return 1
  win=$(visible_window)
  measure
  click_control 224 96 100 25
  wait_for 10 window_hidden || fail "OK did not hide the window" || return 1
  timeout 10 "$padwise" >/dev/null 2>&1 || fail "the second start ended with $?" || return 1
  wait_for 10 window_shown || fail "without a tray a second start did not show the window" || return 1
  trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
  docked_icon || fail "the icon did not dock when a tray host started" || return 1
  kill "$pid"
}

# No display, one that cannot be reached, one that refuses us: one sentence and a non-zero
# exit, not a crash inside Qt.
scenario_no_display() {
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$padwise" 2>&1)
  rc=$?
  [ "$rc" != 0 ] && [ "$rc" -lt 128 ] || fail "with no display it ended with $rc" || return 1
  [ "$(printf '%s\n' "$out" | wc -l)" = 1 ] && [[ $out == *DISPLAY* ]] ||
    fail "with no display it said: $out" || return 1
  out=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4099 "$padwise" 2>&1)
  rc=$?
  [ "$rc" != 0 ] && [ "$rc" -lt 128 ] || fail "with an unreachable display it ended with $rc" || return 1
  [[ $out == *":4099"* ]] || fail "with an unreachable display it said: $out" || return 1
  # A server that refuses us (it asks for a cookie we lack): its sentence once, and an end.
  local auth="$work/xauthority" number="" xvfb
  xauth -q -f "$auth" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>/dev/null ||
    fail "no cookie for the refusing server" || return 1
  mkfifo "$work/refusing-display"
  Xvfb -displayfd 3 -auth "$auth" -nolisten tcp 3>"$work/refusing-display" >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 20 number <"$work/refusing-display" || true
  [ -n "$number" ] || fail "the refusing server did not start" || return 1
  out=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$number" XAUTHORITY=/nonexistent \
    "$padwise" 2>&1)
  rc=$?
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
  [ "$rc" != 0 ] && [ "$rc" -lt 128 ] || fail "refused by the display it ended with $rc" || return 1
  [ "$(grep -c "Padwise cannot open the display :$number:" <<<"$out")" = 1 ] ||
    fail "refused by the display it said: $out" || return 1
}

# A named pipe where the key table should be: the start neither waits for a writer nor
# stops; it says the file is damaged, runs on, and OK puts a file in the pipe's place.
scenario_store_is_a_pipe() {
  mkdir -p "$(dirname "$(keys_file)")"
  mkfifo "$(keys_file)" || fail "no pipe" || return 1
  start_padwise
  # The report goes to the tray's notification without holding up the start.
  if ! docked_icon; then
    # The other end, which releases a start that waits.
    # shellcheck disable=SC2016  # expanded by the shell that opens it
    timeout 5 bash -c ': >"$1"' _ "$(keys_file)"
    fail "the icon did not dock: the start waits on the pipe"
    return 1
  fi
  wait_for 5 grep -q "named pipe, not a file" "$log" || fail "nothing was said of the pipe" || return 1
  open_from_tray || fail "a double click on the icon did not show the window" || return 1
  measure
  click_control 224 96 100 25 # OK
  wait_for 5 window_hidden || fail "OK did not hide the window" || return 1
  wait_for 5 stored '"KeySet" = string "123456789:"' ||
    fail "OK did not store the default table: $(cat "$(keys_file)" 2>&1)" || return 1
  [ -f "$(keys_file)" ] && [ -p "$(keys_file).bak" ] ||
    fail "expected a file in place of the pipe, and the pipe as keys.conf.bak" || return 1
  kill "$pid"
}

# --- driver ---------------------------------------------------------------------------------

# The screen a scenario runs on: none, or a private one with a window manager and, but for
# no_tray, a tray host.
screen_for() {
  case $1 in
    no_display) screen=(env) ;;
    no_tray) screen=("$here/with-xvfb.sh" --wm --) ;;
    *) screen=("$here/with-xvfb.sh" --tray --wm --) ;;
  esac
}

if [ "${1:-}" = --list ]; then
  declare -F | awk '$3 ~ /^scenario_/ { sub(/^scenario_/, "", $3); print $3 }'
  exit 0
fi

if [ "${1:-}" = --scenario ]; then
  scenario=$2
  probe=${PADWISE_X11_PROBE:?set PADWISE_X11_PROBE to the built x11_probe}
  padwise=$PADWISE_BIN
  artifacts=$PADWISE_ARTIFACTS
  work=$(scratch_dir program-test)
  export XDG_CONFIG_HOME="$work/config"
  log="$work/padwise.log"
  : >"$log"
  trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$work"' EXIT
  end_with_scenario "$scenario" "$log"
fi

[ $# -ge 2 ] || { echo "usage: program_test.sh PADWISE ARTIFACTS_DIR [SCENARIO...]" >&2; exit 2; }
export PADWISE_BIN=$1 PADWISE_ARTIFACTS=$2
shift 2
mkdir -p "$PADWISE_ARTIFACTS"
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || mapfile -t scenarios < <(bash "$0" --list)
for name in "${scenarios[@]}"; do
  declare -F "scenario_$name" >/dev/null || { echo "program_test.sh: no scenario $name" >&2; exit 2; }
  screen_for "$name"
  run_scenario "$name" "${PROGRAM_SCENARIO_LIMIT:-60}" "${screen[@]}" bash "$0" --scenario "$name"
done
tally program
