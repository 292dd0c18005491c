#!/usr/bin/env bash
# Everything Windows, under Wine, for a cross-built tree: what padwise.exe imports, the unit
# tests and the backend tests (ctest through the emulator), padwise.exe itself on an X
# screen, the probe's key sink, the release zip and the installer.
#
#   tests/windows/run-all.sh BUILD_DIR
#
# Uses the build folder's own Wine prefix (never ~/.wine) and starts its own virtual screen
# when there is no DISPLAY. Exits non-zero on the first failure. Its last line counts what
# ran: its own checks, the ctest run's and those of the scripts it runs.
set -euo pipefail

build=$(cd "${1:?usage: run-all.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/lib/scenario.sh
. "$root/tests/lib/scenario.sh"
artifacts=$build/test-artifacts/windows
mkdir -p "$artifacts"

export WINEPREFIX=$build/wineprefix
export PADWISE_WINEPREFIX=$WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8

step() { printf '\n=== windows: %s (at %ds)\n' "$*" "$SECONDS"; }

xvfb_pid=""
cleanup() {
  local rc=$?
  # Whatever still runs in this build's prefix was started by this run.
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  checks_end "$rc" windows
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" 2>"$artifacts/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$artifacts/xvfb.log"; exit 1; }
    sleep 0.1 # polling for the server to name its display, a bounded while
  done
  [ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
  DISPLAY=":$(head -n 1 "$displayfile")"
  export DISPLAY
  export PADWISE_PRIVATE_DISPLAY=1
  rm -f "$displayfile"
  echo "virtual screen on $DISPLAY"
fi

step "padwise.exe: one program, system DLLs only, no manifest"
check "padwise.exe imports system DLLs only"
exe=$build/programs/windows/padwise.exe
[ -f "$exe" ] || { echo "$exe is missing: build the windows preset first" >&2; exit 1; }
dlls=$(i686-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print toupper($3)}' | sort -u | tr '\n' ' ')
for dll in $dlls; do
  case $dll in
    ADVAPI32.DLL | GDI32.DLL | HID.DLL | KERNEL32.DLL | MSVCRT.DLL | SHELL32.DLL | USER32.DLL | WINMM.DLL) ;;
    *) echo "padwise.exe needs $dll beside it" >&2; exit 1 ;;
  esac
done
echo "imports: $dlls"
check "padwise.exe carries no manifest, its icon and its version"
resources=$(i686-w64-mingw32-objdump -p "$exe" | sed -n '/The .rsrc Resource Directory/,/Resources start/p' |
  grep -E '^[0-9a-f]+   Entry: ID:' | awk '{sub(",", "", $4); print $4}' | tr '\n' ' ')
case " $resources " in
  *" 0x000018 "*) echo "padwise.exe carries a manifest: HKLM saves would not be virtualised" >&2; exit 1 ;;
esac
for type in 0x000003 0x00000e 0x000010; do # icon, icon group, version
  case " $resources " in
    *" $type "*) ;;
    *) echo "padwise.exe lacks its icon or version information ($resources)" >&2; exit 1 ;;
  esac
done
echo "resources: icon, icon group, version information"

check_done
step "unit and backend tests under Wine"
# The first program run makes the prefix; ctest then starts many at once.
"$root/cmake/wine-run.sh" "$WINEPREFIX" "$build/tests/windows/padwise_probe.exe" apps >/dev/null
# One server for the rest of the run: an idle one shuts down a few seconds after its last
# client, and a program that starts just then loses its connection ("wine client error").
# The first run's server, idle now, makes way for it.
wineserver -k 2>/dev/null || true
wineserver -p
# Its skips are held to tests/skips/windows.txt.
skip_lists=$root/tests/skips counted_ctest windows "$build/gtest-reports" \
  ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 120

step "padwise.exe on the virtual screen"
counted "$here/app-test.sh" "$build" "$artifacts"

step "the probe's key sink on the virtual screen"
counted "$here/keysink-test.sh" "$build" "$artifacts"

step "release zip"
check "the release zip holds padwise.exe as tested and README.txt with CR LF"
rm -f "$build"/padwise-*-win32.zip "$build"/padwise-*-win32-setup.exe
cmake --build "$build" --target package
zip=$(ls "$build"/padwise-*-win32.zip)
listing=$(cmake -E tar tf "$zip" | sort | tr '\n' ' ')
[ "$listing" = "Padwise/ Padwise/README.txt Padwise/padwise.exe " ] || {
  echo "$zip holds: $listing" >&2
  exit 1
}
# The program in the zip is the one tested above, and its README has Windows line ends.
unzipped=$(mktemp -d)
(cd "$unzipped" && cmake -E tar xf "$zip")
cmp "$unzipped/Padwise/padwise.exe" "$build/programs/windows/padwise.exe" || {
  echo "$zip: padwise.exe is not the program tested above" >&2
  exit 1
}
if grep -q $'[^\r]$' "$unzipped/Padwise/README.txt"; then
  echo "$zip: README.txt has lines without CR LF" >&2
  exit 1
fi
rm -rf "$unzipped"
echo "$zip: $listing"

check_done
step "installer: silent install, upgrade and uninstall, its first page"
counted "$here/installer-test.sh" "$build" "$artifacts"

echo
echo "windows: all passed in ${SECONDS}s; screenshots in $artifacts"
