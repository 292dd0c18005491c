#!/usr/bin/env bash
# Padwise against real kernel devices, inside the test machine (run-in-vm.sh) as root: the
# uinput keyboard's own test, the joystick backend against uinput and uhid joysticks, and the
# padwise program on a private X server (with-xvfb.sh, trayer as the tray host) played by the
# kernel kit (padwise_vm_kit) while its uinput keyboard is read back (padwise_vm_keys); and
# the program as a native Wayland client in a sway session (wayland_scenarios.sh).
#
#   run-in-vm.sh -- tests/vm/machine_test.sh BUILD_DIR [SCENARIO...]
#
# A scenario plays a uinput kit; named with _uhid after it (types_uhid), the same scenario
# plays a uhid kit instead, which comes through the HID layer (hid-generic) as a USB kit.
#
# MACHINE_SCENARIOS names a file of more scenarios to source. Every wait is bounded.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
xvfb=$here/../linux/app/with-xvfb.sh

# --- helpers (inside a scenario) ------------------------------------------------------------

# shellcheck source=tests/lib/scenario.sh
. "$here/../lib/scenario.sh"
fail_logs=("padwise:log" "keyboard:keys")

# shellcheck source=tests/vm/kit.sh
. "$here/kit.sh"
# The kit program on the scenario's bus ($kit_args).
start_kit() { start_kit_program "$build/tests/vm/padwise_vm_kit" "${kit_args[@]}"; }
plug() {
  kit plug "$1" || return 1
  node=${reply##* }
}

# Whether the program holds the kit's current node open: it has found the kit (at start,
# or again after a re-plug) and polls it. A hit before that would be pressed already at
# its first read, and a pad held at the first read is no hit.
polls_kit() {
  local fd
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$node" ] && return 0
  done
  return 1
}
wait_polled() { wait_for 60 polls_kit || fail "the program does not read the kit at $node"; }

# A key table of ten characters, stored where padwise reads it; \ and " escaped.
store_keys() {
  local escaped=${1//\\/\\\\}
  escaped=${escaped//\"/\\\"}
  mkdir -p "$XDG_CONFIG_HOME/padwise"
  printf '[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n"KeySet" = string "%s"\n' "$escaped" \
    >"$XDG_CONFIG_HOME/padwise/keys.conf"
}

# Starts padwise ($run_as: empty or the drummer wrapper) and, unless told not to, the
# reader of its uinput keyboard, waiting until it reads.
start_padwise() {
  $run_as "$build/programs/linux/padwise" >>"$log" 2>&1 &
  pid=$!
  [ "${1:-}" = no-reader ] && return 0
  "$build/tests/vm/padwise_vm_keys" --wait 60 >"$keys" 2>&1 &

  wait_for 60 grep -q '^ready' "$keys" || fail "padwise made no uinput keyboard" || return 1
  "$PADWISE_X11_PROBE" docked padwise 60 >/dev/null || fail "the tray icon did not dock" || return 1
  wait_polled
}

# What the keyboard typed, one line per key press that is not a modifier: the modifiers held
# then and the key ("KEY_LEFTSHIFT+KEY_Y"); BAD lines for a repeat, a second press of a held
# key or a release of a key that was not down.
chords() {
  awk '
    $1 == "ready" || $1 == "gone" { next }
    {
      key = $2; value = $3
      if (value == 2) { print "BAD repeat " key; next }
      modifier = key ~ /^KEY_(LEFT|RIGHT)(SHIFT|CTRL|ALT|META)$/
      if (value == 1) {
        if (down[key]) print "BAD second press of " key
        down[key] = 1
        if (!modifier) {
          held = ""
          for (k in down) if (down[k] && k != key && k ~ /^KEY_(LEFT|RIGHT)(SHIFT|CTRL|ALT|META)$/) held = held k "+"
          print held key
        }
      } else {
        if (!down[key]) print "BAD release of " key " that was not down"
        down[key] = 0
      }
    }' "$keys"
}
# Keys down at the end of the log.
held() {
  awk '$1 != "ready" && $1 != "gone" { if ($3 == 1) d[$2] = 1; else if ($3 == 0) d[$2] = 0 }
       END { for (k in d) if (d[k]) print k }' "$keys"
}
count_is() { [ "$(chords | wc -l)" -ge "$1" ]; }
# Waits for the keyboard to have typed N chords in all.
typed() { wait_for 15 count_is "$1"; }

# The chords since the first N, as one line.
chords_after() { chords | tail -n +"$(($1 + 1))" | paste -sd' '; }

expect_chords() {
  local since=$1 want=$2 got
  got=$(chords_after "$since")
  [ "$got" = "$want" ] || fail "expected '$want', the keyboard typed '$got'"
}

keystrokes() { chords | wc -l; }
# A hit on pad B that waits for its keystroke before the pad goes up again.
strike() { strike_counted keystrokes "$1"; }

# The program docks its icon, finds the kit and loads its key table in that order, so the
# first hit can come before the table and type a space: strikes pad B until it types KEY;
# sets base to the chords typed by then.
warm_up() {
  local tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    strike "$1" || return 1
    [ "$(chords | tail -n1)" = "$2" ] && break
  done
  [ "$(chords | tail -n1)" = "$2" ] || fail "pad $1 never typed $2" || return 1
  [ "$tries" = 1 ] || echo "note: pad $1 typed $(chords | head -n $((tries - 1)) | paste -sd' ') before $2"
  base=$(chords | wc -l)
}

xkb_de() { setxkbmap -display "$DISPLAY" -layout de || fail "setxkbmap de failed"; }

# --- scenarios ------------------------------------------------------------------------------

# The uinput keyboard's own test must run here, not skip.
scenario_keyboard_test() {
  local out
  out=$("$build/tests/linux/padwise_linux_tests" --gtest_filter='*Uinput*' 2>&1)
  local rc=$?
  echo "$out" | grep -E '^\[ +(OK|FAILED|SKIPPED) +\]'
  [ "$rc" = 0 ] || fail "the keyboard test failed" || return 1
  ! grep -q 'SKIPPED' <<<"$out" || fail "the keyboard test skipped" || return 1
  grep -q '^\[  PASSED  \] [1-9]' <<<"$out" || fail "no keyboard test ran"
}

# The joystick backend against uinput and uhid joysticks: every case must run here.
scenario_joystick_test() {
  local out
  out=$("$build/tests/vm/padwise_vm_tests" 2>&1)
  local rc=$?
  grep -E '^\[ +(OK|FAILED|SKIPPED) +\]|Failure|Skipped|^  |^[a-z]' <<<"$out"
  [ "$rc" = 0 ] || fail "the joystick test failed" || return 1
  ! grep -q '^\[  SKIPPED \]' <<<"$out" || fail "the joystick test skipped" || return 1
  grep -q '^\[  PASSED  \] [1-9]' <<<"$out" || fail "no joystick test ran"
}

# The program with a game pad at 1 and the kit at 2: every hit types its character once,
# with Shift and AltGr as the de layout has them; releases type nothing; a 1 ms hit never
# types twice; unplugging mid-hit and plugging back leaves nothing down and types nothing;
# SIGTERM leaves no key down.
scenario_types() {
  xkb_de || return 1
  store_keys 'aZ!@{y/\#|'
  start_kit
  plug pad || return 1
  plug kit || return 1
  start_padwise || return 1
  warm_up 1 KEY_A || return 1

  local n=$base
  strike 1 && strike 6 && strike 9 || return 1
  expect_chords "$n" "KEY_A KEY_Z KEY_BACKSLASH" || return 1
  n=$((n + 3))
  for pad in 2 3 7; do strike $pad || return 1; done
  expect_chords "$n" "KEY_LEFTSHIFT+KEY_Y KEY_LEFTSHIFT+KEY_1 KEY_LEFTSHIFT+KEY_7" || return 1
  n=$((n + 3))
  for pad in 4 5 8 10; do strike $pad || return 1; done
  expect_chords "$n" "KEY_RIGHTALT+KEY_Q KEY_RIGHTALT+KEY_7 KEY_RIGHTALT+KEY_MINUS KEY_RIGHTALT+KEY_102ND" ||
    return 1
  n=$((n + 4))

  # Several pads in one report: each types once, in channel order.
  kit down 1 6 9 || return 1
  typed $((n + 3)) || fail "three pads in one report typed $(chords_after "$n")" || return 1
  kit up 1 6 9 || return 1
  expect_chords "$n" "KEY_A KEY_Z KEY_BACKSLASH" || return 1
  n=$((n + 3))

  # The pads past the ten channels type nothing, a 1 ms hit at most once; a later hit shows
  # that everything before it has arrived.
  kit hit 1 1 && kit down 11 16 && kit up 11 16 || return 1
  strike 2 || return 1
  local got
  got=$(chords_after "$n")
  [ "$got" = "KEY_LEFTSHIFT+KEY_Y" ] || [ "$got" = "KEY_A KEY_LEFTSHIFT+KEY_Y" ] ||
    fail "after a 1 ms hit and pads 11 and 16 the keyboard typed '$got'" || return 1
  # Polling reads the state, so a hit shorter than a cycle is mostly not seen at all.
  [ "$got" = "KEY_LEFTSHIFT+KEY_Y" ] && echo "note: the 1 ms hit typed nothing"
  n=$(chords | wc -l)

  # Quick hits at random phases of the polling cycle: no more keys than hits.
  kit hits 2 10 1 3 12 || return 1
  local held=${reply#ok 10 }
  [[ $reply =~ ^ok\ 10\ held\ min\ ([0-9]+)\.[0-9]+\ max\ [0-9.]+\ ms$ ]] &&
    [ "${BASH_REMATCH[1]}" -ge 1 ] || fail "the kit's hits answered '$reply'" || return 1
  strike 3 || return 1
  got=$(chords_after "$n")
  local quick='^( KEY_LEFTSHIFT\+KEY_Y){0,10} KEY_LEFTSHIFT\+KEY_1$'
  [[ " $got" =~ $quick ]] || fail "after ten quick hits of pad 2 the keyboard typed '$got'" ||
    return 1
  echo "note: $(($(wc -w <<<"$got") - 1)) of ten quick hits ($held) typed"
  n=$(chords | wc -l)

  # Unplugged with a pad held down, then plugged back in: nothing typed, nothing down.
  kit down 3 || return 1
  typed $((n + 1)) || fail "pad 3 typed nothing" || return 1
  n=$((n + 1))
  kit unplug kit || return 1
  plug kit && wait_polled || return 1
  strike 5 || fail "the kit plugged back in types nothing" || return 1
  expect_chords "$n" "KEY_RIGHTALT+KEY_7" || return 1
  [ -z "$(held)" ] || fail "keys left down after the unplug: $(held)" || return 1
  n=$((n + 1))

  # SIGTERM while a pad is held: the program ends, its keyboard goes, nothing is down.
  kit down 1 || return 1
  typed $((n + 1)) || return 1
  kill -TERM "$pid"
  wait_for 20 gone "$pid" || fail "SIGTERM did not end the program" || return 1
  wait "$pid" || fail "after SIGTERM the program ended with $?" || return 1
  wait_for 10 grep -q '^gone' "$keys" || fail "the uinput keyboard stayed after the program ended" ||
    return 1
  [ -z "$(held)" ] || fail "keys left down when the program ended: $(held)" || return 1
  ! chords | grep -q BAD || fail "$(chords | grep BAD)"
}

# Unplugged while the program polls and plugged in again: no crash, no keystroke of its
# own, and the kit types again.
scenario_replug_while_polling() {
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  for _ in 1 2 3; do
    kit unplug kit || return 1
    kill -0 "$pid" || fail "the program ended when the kit was unplugged" || return 1
    plug kit || return 1
  done
  wait_polled || return 1
  strike 2 || fail "the kit plugged back in types nothing" || return 1
  expect_chords "$base" "KEY_2" || return 1
  kill -0 "$pid" || fail "the program ended" || return 1
  kill "$pid"
}

# The kit plugged in after the program has started, with no kit before: found, and typed.
scenario_kit_after_start() {
  store_keys '1234567890'
  start_kit
  "$build/programs/linux/padwise" >>"$log" 2>&1 &
  pid=$!
  "$build/tests/vm/padwise_vm_keys" --wait 60 >"$keys" 2>&1 &
  "$PADWISE_X11_PROBE" docked padwise 60 >/dev/null || fail "the tray icon did not dock" || return 1
  plug kit || return 1
  wait_polled || return 1
  wait_for 60 grep -q '^ready' "$keys" || fail "padwise made no uinput keyboard" || return 1
  warm_up 1 KEY_1 || return 1
  strike 2 || return 1
  expect_chords "$base" "KEY_2" || return 1
  kill "$pid"
}

# A game pad before the kit goes away while the kit plays: the kit keeps typing.
scenario_pad_unplugged_while_playing() {
  store_keys '1234567890'
  start_kit
  plug pad || return 1
  plug kit || return 1
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  kit unplug pad || return 1
  strike 2 && strike 3 || fail "after the game pad went the kit typed $(chords_after "$base")" ||
    return 1
  expect_chords "$base" "KEY_2 KEY_3" || return 1
  kill "$pid"
}

# A pad held while a game pad is plugged in and pulled out again types once, as it went down.
# Strikes in between: the one after the plug comes once the program has opened the game pad
# (its rescan has looked at it), so a worker started by that rescan would have seen pad 3.
scenario_pad_plugged_while_held() {
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  kit down 3 || return 1
  typed $((base + 1)) || fail "pad 3 typed nothing" || return 1
  plug pad || return 1
  wait_for 60 polls_kit || fail "the program did not look at the game pad at $node" || return 1
  strike 4 || return 1
  kit unplug pad || return 1
  strike 5 || return 1
  kit up 3 || return 1
  strike 6 || return 1
  expect_chords "$base" "KEY_3 KEY_4 KEY_5 KEY_6" || return 1
  kill -0 "$pid" || fail "the program ended" || return 1
  kill "$pid"
}

# Whether the last chord typed is $1.
last_is() { [ "$(chords | tail -n1)" = "$1" ]; }

# Strikes pad $1 (typing $2) after hits of pad 2 (typing $3) and checks that, since chord $4,
# exactly $5 of them were typed, then the sentinel: the worker reads the kit's states in
# order, so every hit before the sentinel has been typed once it is.
expect_hits_then() {
  local pad=$1 key=$2 hit=$3 since=$4 want=$5 got count
  kit down "$pad" || return 1
  wait_for 15 last_is "$key" || fail "pad $pad typed nothing after the hits" || return 1
  kit up "$pad" || return 1
  got=$(chords | tail -n +"$((since + 1))")
  count=$(grep -cx "$hit" <<<"$got")
  if [ "$count" != "$want" ] || [ "$(wc -l <<<"$got")" != $((want + 1)) ]; then
    fail "of $want hits $count typed $hit; typed in all: $(sort <<<"$got" | uniq -c | paste -sd' ')"
  fi
}

# Hits of 1, 2, 5 and 30 ms, 200 of each, 20 to 60 ms apart, at random phases of the
# polling cycle: each reaches the kit's node as a state with the pad down and one with it
# up, so every one is typed, and typed once.
scenario_quick_hits() {
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  local ms n=$base
  for ms in 1 2 5 30; do
    kit hits 2 200 "$ms" 20 60 || return 1
    echo "note: 200 hits of $ms ms: ${reply#ok 200 }"
    expect_hits_then 3 KEY_3 KEY_2 "$n" 200 || return 1
    n=$(chords | wc -l)
  done
  ! chords | grep -q BAD || fail "$(chords | grep BAD)"
}

# Hits while the program looks at the devices again: a game pad plugged in and pulled out,
# six times, during 100 hits of 2 ms. Each plug holds the worker behind a rescan; the kit's
# reports wait in its node meanwhile, and none is lost.
scenario_hits_while_rescanning() {
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  local kit_node=$node
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  kit hits-bg 2 100 2 20 60 || return 1
  for _ in 1 2 3 4 5 6; do
    kit plug pad && kit unplug pad || return 1
  done
  kit hits-wait || return 1
  node=$kit_node
  expect_hits_then 3 KEY_3 KEY_2 "$base" 100 || return 1
  kill -0 "$pid" || fail "the program ended" || return 1
  kill "$pid"
}

# Hits while the whole program stands still (SIGSTOP, as a stalled UI thread and worker
# together): six stops of 300 ms during 100 hits of 2 ms. The kit's reports wait in its
# node meanwhile, and every one is typed once the program goes on.
scenario_hits_while_stopped() {
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  kit hits-bg 2 100 2 20 60 || return 1
  stop_six_times "$pid" || return 1
  kit hits-wait || return 1
  expect_hits_then 3 KEY_3 KEY_2 "$base" 100 || return 1
  kill -0 "$pid" || fail "the program ended" || return 1
  kill "$pid"
}

# As the unprivileged user, with /dev/uinput granted as the udev rule's uaccess tag grants
# it (an ACL for the user at the seat), and the kit's node as a desktop grants joysticks:
# keystrokes go to the uinput keyboard, none through XTest, and nothing is said.
scenario_user_with_access() {
  as_drummer
  setfacl -m u:drummer:rw /dev/uinput || fail "setfacl" || return 1
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  setfacl -m u:drummer:rw "$node" || return 1
  "$build/tests/vm/padwise_vm_keys" --x11 >"$work/x11.log" 2>&1 &
  wait_for 20 grep -q '^ready' "$work/x11.log" || fail "cannot record the X server's keys" || return 1
  start_padwise || return 1
  warm_up 1 KEY_1 || return 1
  strike 2 || return 1
  expect_chords "$base" "KEY_2" || return 1
  kill "$pid"
  wait "$pid"
  [ ! -s "$log" ] || fail "with access to /dev/uinput the program said something" || return 1
  ! grep -q '^x11' "$work/x11.log" || fail "keys went through XTest too: $(grep -c '^x11' "$work/x11.log")"
}

# The X server's recorder on its own: a press and release through XTest that are their
# client's last request, with no other client speaking, are recorded. (The server sends a
# recorded key only at its next flush, which another request brings; once in about fifty
# runs user_without_access's release came only when the failure's own xdotool spoke.)
scenario_x11_recorder() {
  "$build/tests/vm/padwise_vm_keys" --x11 >"$work/x11.log" 2>&1 &
  wait_for 20 grep -q '^ready' "$work/x11.log" || fail "cannot record the X server's keys" || return 1
  "$build/tests/vm/padwise_vm_keys" --xtest 2 &
  wait_for 5 grep -q '^x11 KEY_1 0$' "$work/x11.log" ||
    fail "a lone XTest key was not recorded: $(paste -sd' ' "$work/x11.log")"
}

# As the unprivileged user without access to /dev/uinput: one notice on stderr, and the
# hits reach the X server through XTest.
scenario_user_without_access() {
  as_drummer
  setfacl -b /dev/uinput
  store_keys '1234567890'
  start_kit
  plug kit || return 1
  setfacl -m u:drummer:rw "$node" || return 1
  "$build/tests/vm/padwise_vm_keys" --x11 >"$work/x11.log" 2>&1 &
  wait_for 20 grep -q '^ready' "$work/x11.log" || fail "cannot record the X server's keys" || return 1
  start_padwise no-reader || return 1
  "$PADWISE_X11_PROBE" docked padwise 60 >/dev/null || fail "the tray icon did not dock" || return 1
  wait_polled || return 1
  # shellcheck disable=SC2317  # called through wait_for
  x11_typed() { [ "$(grep -c '^x11 KEY_1 [01]$' "$work/x11.log")" -ge 2 ]; }
  # shellcheck disable=SC2317
  x11_releases() { grep -c '^x11 .* 0$' "$work/x11.log"; }
  # shellcheck disable=SC2317
  x11_more() { [ "$(x11_releases)" -gt "$1" ]; }
  local tries before
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    before=$(x11_releases)
    kit down 1 || return 1
    wait_for 15 x11_more "$before" || fail "nothing reached the X server; $(xtest_state)" ||
      return 1
    kit up 1 || return 1
    x11_typed && break
  done
  x11_typed || fail "pad 1 never typed KEY_1 through XTest: $(cat "$work/x11.log")" || return 1
  # From a build tree the advice names the checkout's copy of the rule.
  local want
  want="Padwise types through XTest, which reaches X11 windows only, because /dev/uinput cannot be used (Permission denied). To type into every window, install Padwise's udev rule $(cd "$here/../.." && pwd)/packaging/70-padwise-uinput.rules as root and log in again: see README, \"Permissions on Linux\"."
  [ "$(wc -l <"$log")" = 1 ] && [ "$(cat "$log")" = "$want" ] ||
    fail "expected the one line '$want', got: $(cat "$log")" || return 1
  [ -z "$(keyboard_node)" ] || fail "a uinput keyboard exists although /dev/uinput is closed"
  kill "$pid"
}
# What the program, the recorder and the X server show when a hit reached no X key: the
# program's threads (state, wait channel, system call) and open files, the recorder's log
# with the server's and its own time of each key, and whether a key of xdotool's and a
# second hit are recorded: so the recorder, the program's XTest path or its first hit is to
# blame.
xtest_state() {
  local task
  echo "the program $(kill -0 "$pid" 2>/dev/null && echo runs || echo "has ended")"
  for task in /proc/"$pid"/task/*; do
    [ -r "$task/stat" ] || continue
    echo "thread $(cut -d' ' -f2,3 "$task/stat") in $(cat "$task/wchan" 2>/dev/null):" \
      "$(cat "$task/syscall" 2>/dev/null)"
  done
  echo "its files: $(for fd in /proc/"$pid"/fd/*; do readlink "$fd"; done 2>/dev/null |
    sed 's/socket:.*/socket/' | sort | uniq -c | paste -sd' ')"
  echo "the recorder, at $(cut -d' ' -f1 /proc/uptime) s: $(paste -sd' ' "$work/x11.log")"
  local lines
  lines=$(wc -l <"$work/x11.log")
  xdotool key 0
  wait_for 5 x11_lines_over "$lines" &&
    echo "xdotool's key 0 was recorded" || echo "xdotool's key 0 was not recorded"
  lines=$(wc -l <"$work/x11.log")
  kit up 1 && kit down 1 && wait_for 5 x11_lines_over "$lines" &&
    echo "a second hit of pad 1 reached the X server:" \
      "$(tail -n +"$((lines + 1))" "$work/x11.log" | paste -sd' ')" ||
    echo "a second hit of pad 1 did not reach the X server either"
}
x11_lines_over() { [ "$(wc -l <"$work/x11.log")" -gt "$1" ]; }
keyboard_node() {
  "$build/tests/vm/padwise_vm_keys" --wait 0 2>/dev/null | head -n1 | grep '^ready' || true
}

# Runs what follows as drummer, with a runtime and configuration directory of its own.
as_drummer() {
  run_as=${VM_AS_USER:?not inside the test machine}
  local home=/tmp/home/drummer/$scenario
  mkdir -p "$home/run" "$home/config"
  chmod 700 "$home/run"
  chown -R drummer:drummer "$home"
  export XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
}

# --- driver ---------------------------------------------------------------------------------

if [ "${1:-}" = --scenario ]; then
  scenario=$2
  build=$3
  kit_args=()
  if [[ $scenario == *_uhid ]]; then
    scenario=${scenario%_uhid}
    kit_args=(--uhid)
  fi
  work=$(mktemp -d /tmp/padwise-machine.XXXXXX)
  chmod 755 "$work"
  export XDG_CONFIG_HOME="$work/config"
  log="$work/padwise.log"
  keys="$work/keys.log"
  run_as=""
  : >"$log"
  trap 'exec 7>&- 8<&-; jobs -p | xargs -r kill 2>/dev/null; wait; rm -rf "$work"' EXIT
  # shellcheck source=tests/vm/wayland_scenarios.sh
  . "$here/wayland_scenarios.sh"
  # More scenarios, from a file that builds on the helpers above (the soak's).
  if [ -n "${MACHINE_SCENARIOS:-}" ]; then
    # shellcheck source=/dev/null
    . "$MACHINE_SCENARIOS"
  fi
  "scenario_$scenario"
  exit $?
fi

# Runs the scenarios one after another, each in a process of its own on a screen of its own
# and within its limit, and counts each. The wayland_* ones run in the session they are
# called in.
run_list() {
  local name wrap limit
  for name in "$@"; do
    case $name in
      keyboard_test | joystick_test | wayland_*) wrap=(env) ;;
      *) wrap=("$xvfb" --tray --) ;;
    esac
    # 800 hits take about a minute alone on two cores, and twice that on a busy host.
    case $name in
      quick_hits*) limit=300 ;;
      *) limit=120 ;;
    esac
    run_scenario "$name" "${MACHINE_SCENARIO_LIMIT:-$limit}" "${wrap[@]}" bash "$0" --scenario "$name" "$build"
  done
}

# Inside the Wayland session: its scenarios, and their count in a line of its own.
if [ "${1:-}" = --in-session ]; then
  build=$2
  shift 2
  skips_fail=1
  run_list "$@"
  tally wayland
  exit
fi

[ $# -ge 1 ] || { echo "usage: machine_test.sh BUILD_DIR [SCENARIO...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
[ -w /dev/uinput ] || { echo "machine_test.sh: no writable /dev/uinput; run it through run-in-vm.sh" >&2; exit 2; }
export PADWISE_X11_PROBE=$build/tests/linux/app/x11_probe

scenarios=("$@")
if [ ${#scenarios[@]} = 0 ]; then
  scenarios=(keyboard_test joystick_test types replug_while_polling kit_after_start
             x11_recorder user_with_access user_without_access pad_unplugged_while_playing
             pad_plugged_while_held quick_hits hits_while_rescanning hits_while_stopped
             types_uhid replug_while_polling_uhid kit_after_start_uhid quick_hits_uhid
             pad_unplugged_while_playing_uhid
             wayland_types wayland_tray)
  # wayland_types first: once padwise's keyboard has gone, sway sends a new client no keymap
  # until a keyboard types, and a padwise started then types its first key with the default
  # layout.
fi

# Here every scenario must run: one that skips fails. Each has a time limit of its own
# (MACHINE_SCENARIO_LIMIT seconds, for a longer one such as the soak), within the machine's.
skips_fail=1
ordinary=()
wayland=()
for name in "${scenarios[@]}"; do
  if [[ $name == wayland_* ]]; then wayland+=("$name"); else ordinary+=("$name"); fi
done
run_list "${ordinary[@]}"
# The Wayland scenarios share one session: its start costs seconds under emulation. Those it
# did not get to, when it ended early, count as failed.
if [ ${#wayland[@]} -gt 0 ]; then
  before=$((tally_passed + tally_failed + tally_skipped))
  start=$SECONDS
  counted "$here/wayland_session.sh" -- bash "$0" --in-session "$build" "${wayland[@]}"
  ran=$((tally_passed + tally_failed + tally_skipped - before))
  if [ "$ran" -lt ${#wayland[@]} ]; then
    echo "FAILED: the Wayland session ended after $ran of ${#wayland[@]} scenarios ($((SECONDS - start)) s)"
    tally_failed=$((tally_failed + ${#wayland[@]} - ran))
  fi
fi
tally machine
