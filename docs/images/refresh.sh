#!/usr/bin/env bash
# Makes the README's pictures again from the screenshots that the tests take on their
# private virtual screens (Xvfb, trayer as the tray host): runs those two tests in the
# build, then shrinks their shots into docs/images/. Commit the pictures it changes.
#
#   docs/images/refresh.sh [BUILD_DIR]      (default build/linux, built)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/linux}
artifacts=$build/artifacts
out=docs/images
[ -f "$build/CTestTestfile.cmake" ] ||
  { echo "refresh.sh: $build is no build folder: cmake --preset linux && cmake --build --preset linux" >&2; exit 2; }

rm -f "$artifacts"/padwise-*.png
ctest --test-dir "$build" -R '^(padwise_end_to_end|padwise_program\..*)$' --output-on-failure >/dev/null ||
  { echo "refresh.sh: the tests that take the screenshots failed (ctest --test-dir $build -R padwise_program)" >&2; exit 1; }
for shot in padwise-window-assigned padwise-window-hit padwise-tray padwise-tray-menu; do
  [ -s "$artifacts/$shot.png" ] || { echo "refresh.sh: the tests left no $artifacts/$shot.png" >&2; exit 1; }
done

# -strip drops the time stamps, so an unchanged screen gives the same bytes.
shrink() {
  local to=$1
  shift
  convert "$@" -strip -define png:exclude-chunks=date,time "PNG24:$out/$to"
}

# The window as a person assigns a key (channel 3, x), with the window manager's frame.
shrink key-window.png "$artifacts/padwise-window-assigned.png"
# The kit found and a pad hit: its channel's button lit. The top line and the buttons only.
shrink key-window-hit.png "$artifacts/padwise-window-hit.png" -crop x62+0+0 +repage
# The icon docked in the tray (its corner), and beside it the menu that a right click opens;
# doubled, pixel for pixel.
shrink tray.png -background white \( "$artifacts/padwise-tray.png" -gravity northeast -crop 48x40+0+0 +repage \) \
  \( "$artifacts/padwise-tray-menu.png" -gravity west -splice 12x0 \) +append -scale 200%

# The key window on the Wayland session of the test machine (sway, 1024x768, the window in
# the middle over wev), where the machine stage of scripts/test.sh last left it: the window
# as it is, and beside it the corner of waybar with the tray icon, doubled, pixel for pixel.
wayland=$build/test-artifacts/wayland/wayland-key-window.png
if [ -s "$wayland" ]; then
  shrink wayland.png -background white \( "$wayland" -crop 296x152+364+310 +repage \) \
    \( "$wayland" -crop 96x28+928+0 +repage -scale 200% -splice 12x0 \) -gravity north +append
else
  echo "refresh.sh: no $wayland (the machine stage makes it); wayland.png left as it is"
fi

ls -l "$out"/*.png
