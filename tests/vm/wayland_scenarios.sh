# shellcheck shell=bash
# shellcheck disable=SC2154  # work, build, log, node and pid come from machine_test.sh
# The padwise program as a native Wayland client, in the machine's Wayland session
# (wayland_session.sh: sway with the de layout, waybar as the StatusNotifierItem host),
# played by the kernel kit. Sourced by machine_test.sh, whose helpers these build on; its
# driver runs the wayland_* scenarios one after another in one session. Padwise and what
# talks to it run as drummer, whose session it is.

# --- helpers ----------------------------------------------------------------------------------

# Starts a scenario: padwise runs as drummer with a configuration folder of its own and
# /dev/uinput granted as the shipped rule's uaccess tag grants it.
wayland_setup() {
  [ -n "${WAYLAND_DISPLAY:-}" ] && [ -n "${SWAYSOCK:-}" ] ||
    fail "not in a Wayland session (wayland_session.sh)" || return 1
  run_as=${VM_AS_USER:?not inside the test machine}
  export XDG_CONFIG_HOME=$work/config
  mkdir -p "$XDG_CONFIG_HOME"
  chown drummer:drummer "$XDG_CONFIG_HOME"
  setfacl -m u:drummer:rw /dev/uinput || fail "setfacl on /dev/uinput failed"
}

# The session's logs and sway's tree, after the scenario's own.
wayland_fail() {
  fail "$@"
  local file
  for file in "$work"/wev.log "$work"/notify.log "${PADWISE_WAYLAND_LOGS:-/nonexistent}"/*.log; do
    [ -s "$file" ] && tail -n 20 "$file" | sed "s|^|  $(basename "$file" .log): |" >&2
  done
  swaymsg -t get_tree 2>&1 | jq -c '.. | objects | select(.type? == "con" or .type? == "floating_con")
    | {name, app_id, visible, focused, urgent}' 2>/dev/null | sed 's/^/  tree: /' >&2
  return 1
}

# The key table stored as drummer's.
wayland_store_keys() {
  store_keys "$1"
  chown -R drummer:drummer "$XDG_CONFIG_HOME"
}

on_bus() { "$run_as" dbus-send --session --print-reply=literal "$@" 2>/dev/null; }

# The StatusNotifierItems waybar's watcher knows, one "service/path" a line.
sni_items() {
  "$run_as" dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems 2>/dev/null |
    sed -n 's/^ *string "\(.*\)"$/\1/p'
}
# Sets item_service and item_path to padwise's item, once it is registered.
padwise_item() {
  local item
  for item in $(sni_items); do
    item_service=${item%%/*}
    item_path=/${item#*/}
    [ "$item_path" = "/$item" ] && item_path=/StatusNotifierItem
    on_bus --dest="$item_service" "$item_path" org.freedesktop.DBus.Properties.Get \
      string:org.kde.StatusNotifierItem string:Id | grep -qi padwise && return 0
  done
  return 1
}
item_property() {
  on_bus --dest="$item_service" "$item_path" org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierItem "string:$1" | sed 's/^ *variant *//; s/^ *//'
}

# The windows in sway's tree whose app_id is padwise, one JSON object a line.
padwise_windows() {
  swaymsg -t get_tree 2>/dev/null |
    jq -c '.. | objects | select(.app_id? == "padwise") | {name, visible, focused}' 2>/dev/null
}
key_window_shown() { padwise_windows | grep -q '"name":"Padwise","visible":true'; }
key_window_focused() { padwise_windows | grep -q '"name":"Padwise","visible":true,"focused":true'; }

# wev as the focused window; its key presses as the characters they made, one a line. Start
# it once padwise's keyboard is there: once the keyboard that typed last has gone (that of a
# padwise that ended), sway sends a new client no keymap until a keyboard types again, and
# wev then crashes (SIGSEGV) on its first modifiers event.
wev_focused() {
  swaymsg -t get_tree 2>/dev/null |
    jq -e '.. | objects | select(.app_id? == "wev" and .focused == true)' >/dev/null 2>&1
}
start_wev() {
  "$run_as" stdbuf -oL wev >"$work/wev.log" 2>&1 &
  wev_pid=$!
  wait_for 20 wev_focused && return 0
  local ended=""
  if gone "$wev_pid"; then
    wait "$wev_pid"
    ended="; it ended with $?"
  fi
  wayland_fail "wev did not get the focus$ended"
}
wev_typed() {
  awk '/wl_keyboard\] key:/ { pressed = /state: 1/ ; next }
       pressed && /utf8:/ { sub(/.*utf8: \x27/, ""); sub(/\x27$/, ""); print; pressed = 0 }' \
    "$work/wev.log"
}

# Starts padwise as drummer and waits until its item is in waybar's tray, sway has its
# uinput keyboard and it polls the kit (when one is plugged in: $node).
start_wayland_padwise() {
  local started=$SECONDS
  "$run_as" "$build/programs/linux/padwise" >>"$log" 2>&1 &
  pid=$!
  wait_for 60 padwise_item || wayland_fail "padwise's item did not appear in waybar's tray" || return 1
  # shellcheck disable=SC2317
  sway_has_keyboard() { swaymsg -t get_inputs 2>/dev/null | grep -q '"name": "Padwise virtual keyboard"'; }
  wait_for 30 sway_has_keyboard || wayland_fail "sway has no Padwise virtual keyboard" || return 1
  [ -z "${node:-}" ] || wait_polled || return 1
  echo "note: padwise was ready in $((SECONDS - started)) s"
}

# A screenshot of the whole output, and of waybar alone, into the machine's share.
wayland_screenshot() {
  [ -n "${VM_SHARE:-}" ] || return 0
  "$run_as" grim - >"$VM_SHARE/$1.png" || wayland_fail "grim made no screenshot" || return 1
  "$run_as" grim -g "0,0 1024x28" - >"$VM_SHARE/$1-bar.png" ||
    wayland_fail "grim made no screenshot of the bar"
}

# --- scenarios --------------------------------------------------------------------------------

# Pads type the stored table into the focused wev window, with the de layout sway has: plain
# letters (z and y are swapped on de), Shift and AltGr characters.
scenario_wayland_types() {
  wayland_setup || return 1
  local table='z"@aZ{y/#|'
  wayland_store_keys "$table"
  start_kit
  plug kit || return 1
  setfacl -m u:drummer:rw "$node" || return 1
  start_wayland_padwise || return 1
  start_wev || return 1
  # Until the table is loaded a pad types a space.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    wev_strike 1 || return 1
    [ "$(wev_typed | tail -n1)" = z ] && break
  done
  [ "$(wev_typed | tail -n1)" = z ] || wayland_fail "pad 1 never typed z: $(wev_typed | paste -sd' ')" ||
    return 1
  local n
  n=$(wev_typed | wc -l)
  for pad in 2 3 4 5 6 7 8 9 10; do wev_strike $pad || return 1; done
  local got
  got=$(wev_typed | tail -n +"$n" | tr -d '\n')
  [ "$got" = "$table" ] || wayland_fail "expected wev to get '$table', it got '$got'" || return 1
  kill "$pid"
}
# A hit on pad B that waits until wev has one more key press.
wev_presses() { wev_typed | wc -l; }
wev_strike() { strike_counted wev_presses "$1" wayland_fail; }

# The tray over waybar, in one run of padwise (each start costs seconds under emulation),
# with a damaged key file: its notice reaches the notification server once, not as a box;
# the item's Activate (a left click in waybar) opens the key window; a second start, over the
# focused wev, has the running copy raise that window and ends, with no second window; the
# item's menu holds exactly "Adjust" and "Close", and "Close" ends padwise without saving (the
# file stays as it was, no backup of it is made). Screenshots of the key window and of the
# item in waybar's tray.
scenario_wayland_tray() {
  wayland_setup || return 1
  local file=$XDG_CONFIG_HOME/padwise/keys.conf
  mkdir -p "$XDG_CONFIG_HOME/padwise"
  printf 'this is no key table\n' >"$file"
  chown -R drummer:drummer "$XDG_CONFIG_HOME"
  cp -p "$file" "$work/keys.before"
  "$run_as" "$build/tests/vm/padwise_vm_notifications" >"$work/notify.log" 2>&1 &
  wait_for 20 grep -q '^ready' "$work/notify.log" ||
    wayland_fail "the notification recorder did not start" || return 1
  start_wayland_padwise || return 1
  start_wev || return 1
  # shellcheck disable=SC2317  # called through wait_for
  noticed() { grep -q '^notify .*cannot read its key table' "$work/notify.log"; }
  wait_for 30 noticed ||
    wayland_fail "the damaged key file's notice did not reach the notification server" || return 1

  ! key_window_shown || wayland_fail "the key window was open before Activate" || return 1
  on_bus --dest="$item_service" "$item_path" org.kde.StatusNotifierItem.Activate \
    int32:10 int32:10 >/dev/null || wayland_fail "Activate failed on $item_service $item_path" ||
    return 1
  wait_for 20 key_window_shown || wayland_fail "Activate did not open the key window" || return 1
  wayland_screenshot wayland-key-window || return 1

  # Whether the raised window takes the focus is the compositor's call: a Wayland client
  # cannot raise itself, and Qt asks sway for the focus (xdg-activation) only while it holds
  # it already, so it is noted, not required.
  swaymsg '[app_id="wev"] focus' >/dev/null || wayland_fail "sway did not focus wev" || return 1
  wait_for 10 wev_focused || wayland_fail "wev did not get the focus back" || return 1
  "$run_as" "$build/programs/linux/padwise" >>"$log" 2>&1 &
  local second=$!
  wait_for 30 gone "$second" || wayland_fail "the second start did not end" || return 1
  wait "$second" || wayland_fail "the second start ended with $?" || return 1
  kill -0 "$pid" || wayland_fail "the first copy ended at the second start" || return 1
  key_window_shown || wayland_fail "the key window is not shown after the second start" || return 1
  [ "$(padwise_windows | wc -l)" = 1 ] ||
    wayland_fail "after the second start padwise has $(padwise_windows | wc -l) windows, not one" ||
    return 1
  if key_window_focused; then
    echo "note: the second start gave the key window the focus"
  else
    echo "note: the key window is shown beside wev, which keeps the focus"
  fi
  # The second start was a round trip through the running copy's UI thread, after the notice.
  [ "$(grep -c '^notify ' "$work/notify.log")" = 1 ] ||
    wayland_fail "the notification server got $(grep -c '^notify ' "$work/notify.log") notices, not one" ||
    return 1
  ! padwise_windows | grep -q '"name":"Problem' || wayland_fail "a box showed the notice too" || return 1

  local menu
  menu=$(item_property Menu | sed 's/^object path *//; s/"//g')
  [[ $menu == /* ]] && [ "$menu" != /NO_DBUSMENU ] ||
    wayland_fail "the item exports no menu (Menu is '$menu')" || return 1
  local layout
  layout=$("$run_as" dbus-send --session --print-reply --dest="$item_service" "$menu" \
    com.canonical.dbusmenu.GetLayout int32:0 int32:-1 array:string: 2>&1) ||
    wayland_fail "GetLayout failed: $layout" || return 1
  # Each item's id and label, "ID LABEL" a line.
  local items
  items=$(awk '/int32/ { id = $2 }
               /string "label"/ { getline; sub(/.*string "/, ""); sub(/"$/, ""); print id, $0 }' <<<"$layout")
  [ "$(cut -d' ' -f2- <<<"$items" | tr -d '&' | paste -sd,)" = "Adjust,Close" ] ||
    wayland_fail "the menu holds '$(paste -sd, <<<"$items")', not Adjust and Close" || return 1
  local close
  close=$(awk '$2 == "Close" { print $1 }' <<<"$items")
  on_bus --dest="$item_service" "$menu" com.canonical.dbusmenu.Event int32:"$close" \
    string:clicked variant:int32:0 uint32:0 >/dev/null ||
    wayland_fail "the click on Close failed" || return 1
  wait_for 20 gone "$pid" || wayland_fail "Close did not end Padwise" || return 1
  wait "$pid" || wayland_fail "after Close padwise ended with $?" || return 1
  cmp -s "$file" "$work/keys.before" && [ ! "$file" -nt "$work/keys.before" ] ||
    wayland_fail "Close changed the key file" || return 1
  [ ! -e "$file.bak" ] || wayland_fail "Close saved: $file.bak was made" || return 1
  [ -z "$(padwise_windows)" ] || wayland_fail "a window of padwise stayed after Close"
}
