# shellcheck shell=bash
# The program's key window on a private X screen, as the program scenarios and the tray
# protocol scenarios reach it: found by its caption, measured, its controls clicked, its row
# of channel buttons shot. Sourced; needs padwise (the program), log and, for
# click_control and shoot_row, win measured with measure.
# The variables named come from the script that sources this; pid and X, Y, WIDTH, scale are
# for it.
# shellcheck disable=SC2154,SC2034

# The program's window: a tray notification or a box bypasses the window manager or bears
# another caption.
visible_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Padwise$' 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: no' && { echo "$w"; return; }
  done
}
window_shown() { [ -n "$(visible_window)" ]; }
window_hidden() { [ -z "$(visible_window)" ]; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

start_padwise() {
  "$padwise" >>"$log" 2>&1 &
  pid=$!
}

# The client area of win: X Y WIDTH HEIGHT, and the scale of the design (120 pixels per
# inch) to the screen, from the OK button's corner: width = 324 scaled + 10.
measure() {
  # xwininfo, not xdotool getwindowgeometry, which counts a frame's offset twice.
  local info
  info=$(xwininfo -id "$win")
  X=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$info")
  Y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$info")
  WIDTH=$(awk '/^ *Width:/ { print $NF }' <<<"$info")
  scale=$(awk -v w="$WIDTH" 'BEGIN { printf "%.6f", (w - 10) / 324 }')
}

# Centre of a control designed at LEFT TOP WIDTH HEIGHT, on the screen.
centre() {
  awk -v s="$scale" -v x="$X" -v y="$Y" -v l="$1" -v t="$2" -v w="$3" -v h="$4" \
    'function r(v) { return int(v * s + 0.5) } BEGIN { print x + r(l) + int(r(w) / 2), y + r(t) + int(r(h) / 2) }'
}

click_control() {
  local at
  at=$(centre "$@")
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
  import -window root -crop "${w}x${h}+$((X + l))+$((Y + t))" +repage "$1"
}

# import waits for a click to choose a window when the one it was given is gone: bounded.
import() { timeout 10 env import "$@"; }

same_image() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

keys_file() { echo "$XDG_CONFIG_HOME/padwise/keys.conf"; }
