#!/usr/bin/env bash
# The padwise program with a StatusNotifierItem host instead of an X tray (as on KDE, GNOME
# with the AppIndicator extension, or waybar), each scenario on a private X server of its
# own (with-xvfb.sh, openbox as the window manager) and a private session bus on which
# padwise_sni_host is the watcher, the host and the notification server (with-sni-host.sh):
# the item registers with its title, tool tip, icon and menu; the menu is exactly "Adjust"
# and "Close"; Adjust and the host's Activate open the window; Close ends the program
# without storing what was changed since the last OK; a problem at start reaches Notify
# once, and no box; without a notification server, in a box.
#
#   sni_test.sh PADWISE SNI_HOST
#
# PADWISE_X11_PROBE names the built x11_probe. Every wait is bounded.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
: "${PADWISE_X11_PROBE:?set PADWISE_X11_PROBE to the built x11_probe (with-xvfb.sh --wm waits with it)}"

# --- helpers (inside a scenario) ------------------------------------------------------------

# shellcheck source=tests/lib/scenario.sh
. "$here/../../lib/scenario.sh"
fail_logs=("padwise:log" "host:hostlog")
# shellcheck source=tests/linux/app/window.sh
. "$here/window.sh"

box_shown() { [ -n "$(xdotool search --onlyvisible --name '^Problem' 2>/dev/null)" ]; }

# Waits for the program's item; sets item to its entry in the watcher's list.
registered_item() {
  item=$("$sni_host" wait-item 10 padwise | awk '$1 == "item" { print $2; exit }')
  [ -n "$item" ]
}

# Waits for the window; sets win to it.
window_opens() {
  wait_for 10 window_shown || return 1
  win=$(visible_window)
}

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
  grep -qx 'id padwise' <<<"$props" || fail "the item's id: $props" || return 1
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
  wait_for 5 is_active "$win" || fail "the window Activate showed did not become the active one" ||
    return 1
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

# A panel without a notification server: Notify would lose the notice, so it is a box.
scenario_notice_without_server() {
  mkdir -p "$(dirname "$(keys_file)")"
  mkfifo "$(keys_file)" || fail "no pipe" || return 1
  start_padwise
  registered_item || fail "no item registered" || return 1
  wait_for 10 box_shown || fail "without a notification server no box told the problem" || return 1
  grep -q "named pipe, not a file" "$log" || fail "nothing was said of the pipe" || return 1
  kill "$pid"
}

# --- driver ---------------------------------------------------------------------------------

if [ "${1:-}" = --scenario ]; then
  scenario=$2
  padwise=$PADWISE_BIN
  sni_host=$PADWISE_SNI_HOST
  work=$(scratch_dir sni-test)
  export XDG_CONFIG_HOME="$work/config"
  log="$work/padwise.log"
  # shellcheck disable=SC2034  # named in fail_logs
  hostlog=$PADWISE_SNI_HOST_LOG
  : >"$log"
  trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$work"' EXIT
  end_with_scenario "$scenario" "$log"
fi

[ $# -eq 2 ] || { echo "usage: sni_test.sh PADWISE SNI_HOST" >&2; exit 2; }
export PADWISE_BIN=$1 PADWISE_SNI_HOST=$2

# Each scenario within its own limit; the entry's is the sum.
run() {
  local name=$1
  shift
  run_scenario "$name" 30 "$here/with-xvfb.sh" --wm -- "$here/with-sni-host.sh" "$PADWISE_SNI_HOST" \
    "$@" -- bash "$0" --scenario "$name"
}
run item_and_menu
run activate_then_close
run notice_once
run notice_without_server --no-notifications
tally sni
