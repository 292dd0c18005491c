#!/usr/bin/env bash
# padwise.exe under Wine inside the test machine (windows-in-vm.sh), against the kit and a
# game pad made through uhid (padwise_vm_kit --uhid), which Wine reads through the kernel's
# hidraw nodes as Windows reads a USB kit. The probe (padwise_probe.exe) reads the program's
# window and is the focused window that records the keys it gets.
#
#   windows_machine_test.sh WINDOWS_BUILD LINUX_BUILD PREFIX [SCENARIO...]
#
# PREFIX is read through an overlay on the machine's own /tmp. Every wait is bounded.
# WINDOWS_VM_SCENARIOS names a file of more scenarios to source.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=tests/lib/scenario.sh
. "$here/../lib/scenario.sh"
fail_logs=("keys:keys:40" "wine:log:20") wait_step=0.1

# One probe for the whole run, its commands on a pipe: each Wine start costs seconds here.
start_probe() {
  mkfifo "$work/probe.in" "$work/probe.out"
  wine "$probe_exe" session <"$work/probe.in" >"$work/probe.out" 2>>"$log" &
  exec 5>"$work/probe.in" 6<"$work/probe.out"
}
probe() {
  local IFS=$'\t' line
  printf '%s\n' "$*" >&5
  while read -r -t 200 line <&6; do
    [[ $line == "= "* ]] && return "${line#= }"
    printf '%s\n' "$line"
  done
  fail "the probe did not answer '$*'"
}

# --- the kit ------------------------------------------------------------------------------

# shellcheck source=tests/vm/kit.sh
. "$here/kit.sh"

# Waits until winmm lists exactly these joysticks, by number: "16/6 10/6" is the kit at 1 and
# the game pad at 2.
listed() {
  local want=$1 got start=$SECONDS
  got=$(probe wait-joys "$want" 120000) || { fail "winmm lists '$got', not '$want'"; return 1; }
  echo "winmm listed '$want' after $((SECONDS - start)) s"
}

# --- padwise.exe ----------------------------------------------------------------------------

store_keys() {
  wine reg delete 'HKLM\Software\Padwise' /f >/dev/null 2>&1
  wine reg add 'HKLM\Software\Padwise' /v KeySet /t REG_SZ /d "$1" /f >/dev/null 2>>"$log"
}

start_padwise() {
  wine "$exe" >>"$log" 2>&1 &
  pid=$!
  probe wait-app 60000 >/dev/null || { fail "padwise.exe did not come up"; return 1; }
  # The window shows the device's status; the rendezvous comes before the main window.
  wait_for 60 has_main || { fail "padwise.exe made no main window"; return 1; }
  probe tray 515 >/dev/null
  probe wait-visible 1 60000 || fail "a double click on the icon did not show the window"
}

stop_padwise() {
  probe close >/dev/null
  wait_for 60 gone "$pid" || { fail "padwise.exe did not end on WM_CLOSE"; return 1; }
  probe wait-gone 60000 >/dev/null || fail "the application window stayed"
}
has_main() { probe main >/dev/null 2>&1; }

expect_label() {
  probe wait-text label 0 "$1" 60000 >/dev/null ||
    fail "the device label reads '$(probe label 0)', not '$1'"
}

# The list as the user sees it, and its entries joined by commas. The label reads "Drum
# Device" already before the discovery at start: the list tells when it has run.
expect_combo() {
  local items
  probe wait-combo "$1" 60000 >/dev/null || { fail "the list: '$(probe combo)', expected '$1'"; return 1; }
  items=$(probe combo-items | paste -sd,)
  [ "$items" = "$2" ] || fail "the list holds '$items', expected '$2'"
}

# --- the focused window and what it gets ----------------------------------------------------

start_sink() {
  rm -f "$work/sink.in"
  mkfifo "$work/sink.in"
  wine "$probe_exe" keysink 1800000 <"$work/sink.in" >"$keys" 2>>"$log" &
  exec 9>"$work/sink.in"
  wait_for 60 grep -q '^ready' "$keys" || fail "the key sink did not get the focus"
}

# The characters typed, as decimal codes on one line.
typed_chars() { awk '$1 == "char" { printf "%s%s", sep, $2; sep = " " }' "$keys"; }
char_count() { grep -c '^char' "$keys"; }
more_chars() { [ "$(char_count)" -gt "$1" ]; }

# Key downs without their up, and downs of a key already down.
unbalanced() {
  awk '$1 == "down" { if (d[$2]) print "second down of " $2; d[$2] = 1 }
       $1 == "up" { if (!d[$2]) print "up of " $2 " that was not down"; d[$2] = 0 }
       END { for (k in d) if (d[k]) print "left down: " k }' "$keys"
}

codes() { printf '%s' "$1" | od -An -tu1 | xargs; }

# A hit on pad B that waits for its character before the pad goes up.
strike() { strike_counted char_count "$1"; }

# Until the table is loaded a hit types a space, and a hit may type nothing while the first
# reports after Wine opened the kit are on their way: strikes pad 1 until it types CHAR, and
# says what came before.
warm_up() {
  local tries code before seen=""
  code=$(codes "$1")
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    before=$(char_count)
    kit down 1 || return 1
    if wait_for 10 more_chars "$before"; then
      kit up 1 || return 1
      [ "$(typed_chars | awk '{print $NF}')" = "$code" ] && break
      seen="$seen [$(chars_after "$before")]"
    else
      kit up 1 || return 1
      seen="$seen [nothing]"
    fi
  done
  [ "$(typed_chars | awk '{print $NF}')" = "$code" ] || { fail "pad 1 never typed '$1'"; return 1; }
  [ "$tries" = 1 ] || echo "note: before '$1', pad 1 typed$seen"
  base=$(char_count)
}

chars_after() { typed_chars | tr ' ' '\n' | tail -n +"$(($1 + 1))" | paste -sd' '; }

expect_chars() {
  local got
  got=$(chars_after "$1")
  [ "$got" = "$(codes "$2")" ] || fail "expected the characters of '$2' ($(codes "$2")), typed: $got"
}

# --- scenarios ------------------------------------------------------------------------------

# shellcheck disable=SC2016  # the characters themselves, $ among them
table='aZ!x@Q#7$m'

# padwise.exe as Wine's first program, the kit plugged in before: Wine brings its device bus
# up while the program starts, and lists the kit only after the discovery at start; the
# program finds it once Wine tells of it. The driver starts the program before the probe.
scenario_kit_at_wine_start() {
  [ -n "${first_pid:-}" ] || { fail "kit_at_wine_start must be the first scenario"; return 1; }
  pid=$first_pid
  probe wait-app 120000 >/dev/null || { fail "padwise.exe did not come up"; return 1; }
  wait_for 60 has_main || { fail "padwise.exe made no main window"; return 1; }
  probe tray 515 >/dev/null
  expect_combo "visible=1 enabled=0 index=0 text=RMT-420" \
    "RMT-420,None,None,None,None,None,None,None,None,None" || return 1
  expect_label "Drum Device" || return 1
  stop_padwise
}

# No joystick at all, then the kit plugged in while the program runs: it is found.
scenario_no_kit_then_kit() {
  listed "" || return 1
  start_padwise || return 1
  expect_label "Can not find RMT-420 device!" || return 1
  [[ $(probe combo) == visible=0* ]] || { fail "the list shows without a kit: $(probe combo)"; return 1; }
  kit plug kit || return 1
  expect_label "Drum Device" || return 1
  expect_combo "visible=1 enabled=0 index=0 text=RMT-420" \
    "RMT-420,None,None,None,None,None,None,None,None,None" || return 1
  stop_padwise
}

# The kit alone at 1, listed before the start: every pad types its character once, in
# order; pads 11 to 16 and releases type nothing; quick hits are counted; unplugged while
# polling and plugged in again, it is followed.
scenario_kit_types() {
  kit plug kit || return 1
  listed "16/6" || return 1
  store_keys "$table" || return 1
  start_padwise || return 1
  expect_label "Drum Device" || return 1
  expect_combo "visible=1 enabled=0 index=0 text=RMT-420" \
    "RMT-420,None,None,None,None,None,None,None,None,None" || return 1
  start_sink || return 1
  warm_up a || return 1

  local pad n
  for pad in 1 2 3 4 5 6 7 8 9 10; do strike "$pad" || return 1; done
  expect_chars "$base" "$table" || return 1
  n=$(char_count)
  # Past the ten channels nothing is typed; a later hit shows that all before it arrived.
  kit down 11 12 13 14 15 16 && kit up 11 12 13 14 15 16 || return 1
  strike 2 || return 1
  expect_chars "$n" "Z" || return 1

  quick_hits 30 || return 1
  quick_hits 5 || return 1
  quick_hits 2 || return 1
  quick_hits 1 || return 1
  stopped_hits || return 1

  # Unplugged with a pad held: the status follows, nothing stays down, no crash.
  n=$(char_count)
  kit down 3 || return 1
  wait_for 30 more_chars "$n" || { fail "pad 3 typed nothing"; return 1; }
  kit unplug kit || return 1
  expect_label "Can not find RMT-420 device!" || return 1
  kill -0 "$pid" 2>/dev/null || { fail "padwise.exe ended when the kit was unplugged"; return 1; }
  # Plugged in again: found, and the first hit that winmm shows is typed.
  kit plug kit || return 1
  expect_label "Drum Device" || return 1
  first_hit_after_plug || return 1
  [ -z "$(unbalanced)" ] || { fail "$(unbalanced)"; return 1; }
  stop_padwise
}

# COUNT hits of pad 1 held MS ms at random phases, each typed exactly once; a hit of pad 2
# after them is the fence.
quick_hits() {
  local ms=$1 count=200 n got
  n=$(char_count)
  kit hits 1 "$count" "$ms" 20 60 || return 1
  local held=${reply#ok }
  strike 2 || return 1
  got=$(chars_after "$n" | tr ' ' '\n' | grep -c "^$(codes a)$")
  echo "quick hits of $ms ms: $got of $count typed (kit: $held)"
  [ "$got" = "$count" ] || fail "$got characters for $count hits of $ms ms"
}

# Hits while padwise.exe stands still (SIGSTOP: its UI thread and the driver's thread
# alike), six stops of 300 ms among 100 hits of 2 ms: the reports wait for the driver's
# window meanwhile, and each is typed once the program goes on.
stopped_hits() {
  local n got
  n=$(char_count)
  kit hits-bg 1 100 2 20 60 || return 1
  stop_six_times "$pid" || return 1
  kit hits-wait || return 1
  strike 2 || return 1
  got=$(chars_after "$n" | tr ' ' '\n' | grep -c "^$(codes a)$")
  echo "hits while padwise.exe stood still: $got of 100 typed"
  [ "$got" = 100 ] || fail "$got characters for 100 hits while padwise.exe stood still"
}

# Hits of pad 1 until a reader of winmm (a probe of its own) shows one: that one is typed,
# and none is typed twice. The hits before it, which winmm did not show, may type or not.
first_hit_after_plug() {
  local reader_log=$work/reader.log reader tries n seen
  : >"$reader_log"
  wine "$probe_exe" read-presses 120000 >"$reader_log" 2>>"$log" &
  reader=$!
  wait_for 60 grep -q '^ready' "$reader_log" || { fail "winmm did not read the kit again"; kill "$reader"; return 1; }
  base=$(char_count)
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    n=$(char_count)
    seen=$(grep -c '^press' "$reader_log")
    kit hit 1 30 || break
    if wait_for 3 more_presses "$reader_log" "$seen"; then
      wait_for 10 more_chars "$n" || fail "hit $tries, the first that winmm showed after the re-plug, typed nothing"
      break
    fi
    echo "note: hit $tries after the re-plug: winmm showed no press"
  done
  kill "$reader" 2>/dev/null
  wait "$reader" 2>/dev/null
  [ "$tries" -lt 10 ] || { fail "winmm showed none of ten hits after the re-plug"; return 1; }
  # A hit of pad 4 is the fence: before it, one character at most for each hit.
  strike 4 || return 1
  local got typed
  got=$(chars_after "$base")
  typed=$(tr ' ' '\n' <<<"$got" | grep -c "^$(codes a)$")
  [ "$got" = "$(printf "$(codes a) %.0s" $(seq "$typed"))$(codes x)" ] || { fail "after the re-plug: typed $got"; return 1; }
  [ "$typed" -le "$tries" ] || { fail "$typed characters for $tries hits after the re-plug"; return 1; }
  echo "after the re-plug: $tries hits until winmm showed one, $typed typed"
}
more_presses() { [ "$(grep -c '^press' "$1")" -gt "$2" ]; }

# What the driver parses of each report equals winmm's read of the same state: the buttons
# alone and together, the axes at the ends, around the middle and between, the hat's eight
# points and its null state.
scenario_parsed_states() {
  kit plug kit || return 1
  listed "16/6" || return 1
  # Wine hands raw input out only while some window has the foreground, as a desktop has.
  start_sink || return 1
  local shape
  shape=$(probe raw-watch 1) || { fail "the kit's reports are not parsed: '$shape'"; return 1; }
  [ "$shape" = "1 1 1" ] || { fail "the kit's reports give (buttons axes hat) '$shape', not '1 1 1'"; return 1; }
  local b cases=0 out tries
  compare() {
    out=$(probe raw-compare 5000) || { fail "$1: $(paste -sd' ' <<<"$out")"; return 1; }
    cases=$((cases + 1))
  }
  # The first reports after Wine opened the kit may be on their way before it reads them
  # (nobody sees those): pad 16 until a report arrives.
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    kit down 16 || return 1
    probe raw-compare 2000 >/dev/null && break
    kit up 16 || return 1
  done
  [ "$tries" -lt 10 ] || { fail "no report of the kit arrived"; return 1; }
  [ "$tries" = 1 ] || echo "note: $tries reports until the first arrived"
  kit up 16 && compare "warmed up" || return 1
  for b in $(seq 16); do
    kit down "$b" && compare "button $b down" || return 1
    kit up "$b" && compare "button $b up" || return 1
  done
  kit down 1 3 5 16 && compare "buttons 1 3 5 16" || return 1
  kit down $(seq 16) && compare "all 16 buttons" || return 1
  kit up $(seq 16) && compare "all up" || return 1
  local pose
  for pose in "0 1 126 127 128 129" "129 128 127 126 1 0" "255 254 200 64 63 2" \
    "2 63 64 200 254 255" "10 20 30 40 50 60" "128 128 128 128 128 128"; do
    for b in 0 1 2 3 4 5 6 7 8; do
      kit pose "$pose" "$b" && compare "axes $pose, hat $b" || return 1
    done
  done
  # One report between two comparisons: the newest state queued is the one compared.
  kit down 2 4 && compare "buttons 2 4" || return 1
  kit pose 0 255 0 255 0 255 3 && compare "buttons 2 4 with axes and hat" || return 1
  echo "parsed reports equal winmm's read in $cases states"
  # The kit idle and its states taken: the wait ends by its limit and by each wake, once.
  out=$(probe raw-wakes) || { fail "the wait's ends: $(paste -sd' ' <<<"$out")"; return 1; }
}

# A game pad at 1 and the kit at 2: the kit's entry at position 1 is selected and number 2
# is polled.
scenario_pad_then_kit() {
  kit plug pad || return 1
  kit plug kit || return 1
  listed "10/6 16/6" || return 1
  start_padwise || return 1
  expect_label "Drum Device" || return 1
  expect_combo "visible=1 enabled=0 index=1 text=RMT-420" \
    "Joystick1,RMT-420,None,None,None,None,None,None,None,None" || return 1
  start_sink || return 1
  warm_up a || return 1
  strike 2 || return 1
  expect_chars "$base" "Z" || return 1
  stop_padwise
}

# --- driver ---------------------------------------------------------------------------------

[ $# -ge 3 ] || { echo "usage: windows_machine_test.sh WINDOWS_BUILD LINUX_BUILD PREFIX [SCENARIO...]" >&2; exit 2; }
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
lower=$(cd "$3" && pwd)
shift 3
exe=$win/programs/windows/padwise.exe
probe_exe=$win/tests/windows/padwise_probe.exe
[ -w /dev/uhid ] || { echo "windows_machine_test.sh: no /dev/uhid; run it through windows-in-vm.sh" >&2; exit 2; }

work=$(mktemp -d /tmp/padwise-windows.XXXXXX)
log=$work/wine.log
keys=$work/keys.log
: >"$log"
# The prefix as Wine needs it, writable, without a copy of its 600 MB.
mkdir -p "$work/upper" "$work/overlay" "$work/prefix"
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay" "$work/prefix" ||
  { echo "windows_machine_test.sh: cannot mount the prefix's overlay" >&2; exit 2; }
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
trap 'exec 5>&- 6<&- 7>&- 8<&- 9>&- 2>/dev/null; wineserver -k 2>/dev/null; jobs -p | xargs -r kill 2>/dev/null; wait; umount "$work/prefix"; rm -rf "$work"' EXIT

# More scenarios, from a file that builds on the helpers above (the latency harness's).
if [ -n "${WINDOWS_VM_SCENARIOS:-}" ]; then
  # shellcheck source=/dev/null
  . "$WINDOWS_VM_SCENARIOS"
fi
scenarios=("$@")
[ ${#scenarios[@]} = 0 ] && scenarios=(kit_at_wine_start no_kit_then_kit parsed_states kit_types pad_then_kit)

# What a scenario left running or plugged in does not reach the next.
end_scenario() {
  { echo quit >&9; } 2>/dev/null
  exec 9>&-
  if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
    probe close >/dev/null
    # A copy that does not end would be the one every later start meets.
    wait_for 30 gone "$pid" || kill -9 "$pid" 2>/dev/null
    probe wait-gone 30000 >/dev/null
  fi
  kit unplug kit >/dev/null 2>&1
  kit unplug pad >/dev/null 2>&1
  wait
}

[ -n "${DISPLAY:-}" ] || { echo "windows_machine_test.sh: run it on a private screen (with-xvfb.sh)" >&2; exit 2; }
# One Wine for every scenario: its first start brings up its services and device bus.
wineserver -p
start_kit_program "$lin/tests/vm/padwise_vm_kit" --uhid
if [ "${scenarios[0]}" = kit_at_wine_start ]; then
  kit plug kit || exit 1
  wine "$exe" >>"$log" 2>&1 &
  first_pid=$!
fi
start_probe
# Each scenario in a subshell that cleans up after it, within a time limit of its own
# (WINDOWS_VM_SCENARIO_LIMIT seconds, for a longer one such as the latency harness's). Here
# every scenario must run: one that skips fails.
in_scenario() {
  trap end_scenario EXIT
  "scenario_$1"
}
skips_fail=1
for name in "${scenarios[@]}"; do
  keys=$work/keys-$name.log
  : >"$keys"
  run_scenario_here "windows $name" "${WINDOWS_VM_SCENARIO_LIMIT:-300}" in_scenario "$name"
done
tally "windows machine"
