#!/usr/bin/env bash
# The padwise program with a StatusNotifierItem host instead of an X tray (as on KDE, GNOME
# with the AppIndicator extension, or waybar), each scenario on a private X server of its
# own (with-xvfb.sh, openbox as the window manager) and a private session bus on which
# padwise_sni_host is the watcher, the host and the notification server (with-sni-host.sh):
# the item registers with its title, tool tip, icon and menu; the menu is exactly "Adjust"
# and "Close"; Adjust and the host's Activate open the window; Close ends the program
# without storing what was changed since the last OK; a problem at start reaches Notify
# once, and no box.
#
#   sni_test.sh PADWISE SNI_HOST
#
# PADWISE_X11_PROBE names the built x11_probe. Every wait is bounded.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${PADWISE_X11_PROBE:?set PADWISE_X11_PROBE to the built x11_probe (with-xvfb.sh --wm waits with it)}"

# --- helpers (inside a scenario) ------------------------------------------------------------

fail() {
  echo "FAIL: $*" >&2
  [ -s "$log" ] && sed 's/^/  padwise: /' "$log" >&2
  [ -s "$hostlog" ] && sed 's/^/  host: /' "$hostlog" >&2
  return 1
}

# Polls a condition until it holds or SECONDS have passed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# The program's window, not a box of its own.
visible_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Padwise$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: no' && { echo "$w"; return; }
  done
}
window_shown() { [ -n "$(visible_window)" ]; }
box_shown() { [ -n "$(xdotool search --onlyvisible --name '^Problem' 2>/dev/null)" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
start_padwise() {
  "$padwise" >>"$log" 2>&1 &
  pid=$!
}

# Waits for the program's item; sets item to its entry in the watcher's list.
registered_item() {
  item=$("$sni_host" wait-item 10 | awk '$1 == "item" { print $2; exit }')
  [ -n "$item" ]
}

# Waits for the window; sets win to it.
window_opens() {
  wait_for 10 window_shown || return 1
  win=$(visible_window)
}

# The client area of win and the scale of the design to the screen, from the OK button's
# corner: width = 324 scaled + 10.
measure() {
  local info
  info=$(xwininfo -id "$win")
  X=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$info")
  Y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$info")
  WIDTH=$(awk '/^ *Width:/ { print $NF }' <<<"$info")
  scale=$(awk -v w="$WIDTH" 'BEGIN { printf "%.6f", (w - 10) / 324 }')
}

# Centre of a control designed at LEFT TOP WIDTH HEIGHT, on the screen.
click_control() {
  local at
  at=$(awk -v s="$scale" -v x="$X" -v y="$Y" -v l="$1" -v t="$2" -v w="$3" -v h="$4" \
    'function r(v) { return int(v * s + 0.5) } BEGIN { print x + r(l) + int(r(w) / 2), y + r(t) + int(r(h) / 2) }')
  xdotool mousemove "${at% *}" "${at#* }" click 1
}

channel() { click_control $((8 + 32 * ($1 - 1))) 48 25 25; }

# The row of channel buttons, with the pointer out of the way.
shoot_row() {
  xdotool mousemove 0 767
  local l t w h
  l=$(awk -v s="$scale" 'BEGIN { print int(8 * s + 0.5) }')
  t=$(awk -v s="$scale" 'BEGIN { print int(48 * s + 0.5) }')
  w=$(awk -v s="$scale" 'BEGIN { print int(321 * s + 0.5) - int(8 * s + 0.5) }')
  h=$(awk -v s="$scale" 'BEGIN { print int(25 * s + 0.5) }')
  timeout 10 import -window root -crop "${w}x${h}+$((X + l))+$((Y + t))" +repage "$1"
}

same_image() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

keys_file() { echo "$XDG_CONFIG_HOME/padwise/keys.conf"; }

store_table() {
  mkdir -p "$(dirname "$(keys_file)")"
  printf '[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n"KeySet" = string "%s"\n' "$1" >"$(keys_file)"
}

# The lines the host recorded for Notify that hold TEXT.
notices_with() { "$sni_host" notifications | grep -cF -- "$1"; }
noticed() { [ "$(notices_with "$1")" -ge 1 ]; }

# --- scenarios ------------------------------------------------------------------------------

# The item as a host sees it, its menu, and Adjust.
scenario_item_and_menu() {
  start_padwise
  registered_item || fail "no item registered" || return 1
  local props
  props=$("$sni_host" props "$item") || fail "the item's properties could not be read" || return 1
  grep -qx 'title padwise' <<<"$props" || fail "the item's title: $props" || return 1
  grep -qx 'tooltip Padwise' <<<"$props" || fail "the item's tool tip: $props" || return 1
  grep -qE '^icon-pixmaps [1-9]' <<<"$props" || fail "the item carries no icon: $props" || return 1
  grep -qE '^menu /' <<<"$props" && ! grep -qx 'menu /NO_DBUSMENU' <<<"$props" ||
    fail "the item exports no menu: $props" || return 1
  local entries
  entries=$("$sni_host" menu "$item" | awk '$1 == "entry" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
  [ "$entries" = $'Adjust\nClose' ] || fail "the menu holds: ${entries:-nothing}" || return 1

  "$sni_host" click "$item" Adjust >/dev/null || fail "Adjust could not be clicked" || return 1
  window_opens || fail "Adjust did not show the window" || return 1
  kill "$pid"
}

# Activate opens the window; a key assigned there and not confirmed with OK is not stored
# by Close in the host's menu, which ends the program and takes its item away.
scenario_activate_then_close() {
  store_table qwertyuiop
  cp "$(keys_file)" "$work/keys.before"
  start_padwise
  registered_item || fail "no item registered" || return 1
  "$sni_host" activate "$item" || fail "Activate failed" || return 1
  window_opens || fail "Activate did not show the window" || return 1
  # Shown from a D-Bus call, it carries no user time a window manager would go by.
  xdotool windowactivate "$win" 2>/dev/null
  wait_for 5 is_active "$win" || fail "the window did not become the active one" || return 1
  measure
  shoot_row "$work/row-before.png"
  channel 3
  xdotool key x
  channel 3
  shoot_row "$work/row-after.png"
  same_image "$work/row-before.png" "$work/row-after.png" &&
    { fail "the channel button shows no new caption after the key press"; return 1; }

  "$sni_host" click "$item" Close >/dev/null || fail "Close could not be clicked" || return 1
  wait_for 10 gone "$pid" || fail "Close in the host's menu did not end the program" || return 1
  wait "$pid" || fail "the program ended with $?" || return 1
  cmp -s "$work/keys.before" "$(keys_file)" ||
    fail "Close stored the table: $(cat "$(keys_file)" 2>&1)" || return 1
  "$sni_host" wait-no-item 5 >/dev/null || fail "the item stayed after the program ended" || return 1
}

# A problem at start (a named pipe where the key table should be) goes to the notification
# server, in one notice, and in no box besides.
scenario_notice_once() {
  mkdir -p "$(dirname "$(keys_file)")"
  mkfifo "$(keys_file)" || fail "no pipe" || return 1
  start_padwise
  local said="named pipe, not a file"
  wait_for 10 noticed "$said" || fail "the problem did not reach Notify" || return 1
  registered_item || fail "no item registered" || return 1
  # Activate is handled after any second showing that start-up queued.
  "$sni_host" activate "$item" || fail "Activate failed" || return 1
  window_opens || fail "Activate did not show the window" || return 1
  [ "$(notices_with "$said")" = 1 ] ||
    fail "the problem reached Notify $(notices_with "$said") times" || return 1
  ! box_shown || fail "the problem was also shown in a box" || return 1
  kill "$pid"
}

# --- driver ---------------------------------------------------------------------------------

if [ "${1:-}" = --scenario ]; then
  scenario=$2
  padwise=$PADWISE_BIN
  sni_host=$PADWISE_SNI_HOST
  work=$(mktemp -d /tmp/padwise-sni-test.XXXXXX)
  export XDG_CONFIG_HOME="$work/config"
  log="$work/padwise.log"
  hostlog=$PADWISE_SNI_HOST_LOG
  : >"$log"
  trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$work"' EXIT
  "scenario_$scenario"
  rc=$?
  # Under a sanitizer its report is a failure, whatever the scenario saw.
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$log"; then
    fail "a sanitizer reported a fault"
    rc=1
  fi
  exit $rc
fi

[ $# -eq 2 ] || { echo "usage: sni_test.sh PADWISE SNI_HOST" >&2; exit 2; }
export PADWISE_BIN=$1 PADWISE_SNI_HOST=$2

passed=0
failed=0
run() {
  local name=$1
  if "$here/with-xvfb.sh" --wm -- "$here/with-sni-host.sh" "$PADWISE_SNI_HOST" -- \
    bash "$0" --scenario "$name"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}
run item_and_menu
run activate_then_close
run notice_once
echo "sni: $passed passed, $failed failed"
[ "$failed" = 0 ]
