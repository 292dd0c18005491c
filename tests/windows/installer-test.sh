#!/usr/bin/env bash
# The installer under Wine, read back from the prefix's registry and folders: a first silent
# install, an upgrade that turns on the start with Windows, a Wine boot that starts the
# installed copy through the Run value, an upgrade and a silent uninstall that each end a
# running copy through its window, the key table left as it was, a screenshot of the
# installer's first page, and an install through the pages whose finish page's "Start
# Padwise", ticked, starts the installed copy (a silent install starts none).
#
#   installer-test.sh BUILD_DIR ARTIFACT_DIR
#
# Expects DISPLAY, WINEPREFIX and WINEDEBUG from run-all.sh, and the package built
# (padwise-<version>-win32-setup.exe). Exits non-zero on the first check that fails.
set -uo pipefail

build=$(cd "$1" && pwd)
artifacts=$2
mkdir -p "$artifacts"
exe=$build/programs/windows/padwise.exe
probe_exe=$build/tests/windows/padwise_probe.exe
timeout_ms=20000
# Shortcuts made in the prefix would otherwise land as menu entries in the host's $HOME.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Padwise'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
table_key='HKLM\Software\Padwise'
start_menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Padwise.lnk'

# shellcheck source=tests/lib/scenario.sh
. "$(dirname "$0")/../lib/scenario.sh"
# Each pass is one check; the first failure ends the run, and the EXIT trap counts it.
fail_exits=1
# shellcheck source=tests/windows/wine_probe.sh
. "$(dirname "$0")/wine_probe.sh"
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# One value as `reg query` prints it, its type and data; nothing when it is not there.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '{ line = $0; sub(/^ +/, "", line) }
      index(line, name "    ") == 1 { line = substr(line, length(name) + 5); sub(/    /, " ", line); print line }'
}
# The whole key as `reg query /s` prints it, or "absent".
reg_dump() {
  local out
  out=$(wine reg query "$1" /s 2>/dev/null) || { echo absent; return; }
  tr -d '\r' <<<"$out"
}
# Whether a process of this prefix runs with that command line.
running_in_prefix() {
  local pid
  for pid in $(ps -eo pid=,args= | awk -v want="$1" '{ pid = $1; sub(/^ *[0-9]+ /, "") } $0 == want { print pid }'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

# The resource types a program carries, as objdump names them ("0x000003 0x00000e ...").
resource_types() {
  i686-w64-mingw32-objdump -p "$1" | sed -n '/The .rsrc Resource Directory/,/Resources start/p' |
    grep -E '^[0-9a-f]+   Entry: ID:' | awk '{sub(",", "", $4); print $4}' | tr '\n' ' '
}
# A string of the version information: the UTF-16 line after its name.
version_string() {
  i686-w64-mingw32-strings -el "$1" | awk -v key="$2" 'found { print; exit } $0 == key { found = 1 }'
}
# The program's icon and version information, the version the package's.
expect_identity() {
  local what=$1 file=$2 types
  types=$(resource_types "$file")
  for type in 0x000003 0x00000e 0x000010; do # icon, icon group, version
    case " $types " in
      *" $type "*) ;;
      *) fail "$what lacks its icon or version information ($types)" ;;
    esac
  done
  expect_eq "$what: ProductVersion" "$(version_string "$file" ProductVersion)" "$version"
  expect_eq "$what: FileVersion" "$(version_string "$file" FileVersion)" "$version"
}

# Copies of padwise.exe started here, by the pid of their Wine process.
pids=()
cleanup() {
  local rc=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # A Run value left behind would start Padwise at the prefix's next boot.
  wine reg delete "$run_key" /v Padwise /f >/dev/null 2>&1
  checks_end "$rc" installer-test
}
trap cleanup EXIT

# Waits a bounded while for the uninstaller, which goes on in a copy of itself in %TEMP%
# after the one started has ended, to remove the uninstall entry: its last step.
wait_uninstalled() {
  for _ in $(seq 100); do
    wine reg query "$uninstall_key" >/dev/null 2>&1 || return 0
    sleep 0.2 # polling for the uninstaller's copy to finish, a bounded while
  done
  return 1
}

setup=$(ls "$build"/padwise-*-win32-setup.exe 2>/dev/null) ||
  fail "no padwise-<version>-win32-setup.exe in $build: build the package first"
version=$(basename "$setup" | sed -E 's/^padwise-(.*)-win32-setup\.exe$/\1/')
for f in "$exe" "$probe_exe"; do
  [ -f "$f" ] || fail "$f is missing; build it first"
done

echo "== the installer and padwise.exe: icon, version $version"
expect_identity "padwise.exe" "$exe"
expect_identity "$(basename "$setup")" "$setup"

echo "== a clean prefix, and a stored key table"
if location=$(reg_value "$uninstall_key" InstallLocation | sed 's/^REG_SZ //') && [ -n "$location" ]; then
  echo "  an install of an earlier run is left: removing it"
  wine "$(unix_path "$location")/uninstall.exe" /S
  wait_uninstalled || fail "the earlier install was not removed"
fi
wine reg delete "$run_key" /v Padwise /f >/dev/null 2>&1
# shellcheck disable=SC2016 # the $ is one of the table's characters
keyset='aZ!x@Q#7$m'
wine reg add "$table_key" /v KeySet /t REG_SZ /d "$keyset" /f >/dev/null 2>&1 ||
  fail "could not store a key table"
table=$(reg_dump "$table_key")
case $table in
  *"KeySet    REG_SZ    $keyset"*) ;;
  *) fail "the key table reads [$table]" ;;
esac

echo "== silent install: files, shortcut, uninstall entry"
wine "$setup" /S
expect_eq "setup /S ends with" "$?" 0
expect_eq "a silent install starts nothing" "$(probe apps)" 0
location=$(reg_value "$uninstall_key" InstallLocation)
expect_eq "InstallLocation" "$location" 'REG_SZ C:\Program Files\Padwise'
location=${location#REG_SZ }
dir=$(unix_path "$location")
cmp "$dir/padwise.exe" "$exe" || fail "the installed padwise.exe is not the program tested"
pass "the installed padwise.exe is the program tested"
cmp "$dir/README.txt" "$build/packaging/README.txt" || fail "the installed README.txt differs"
expect_eq "the folder holds" "$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')" \
  "README.txt padwise.exe uninstall.exe "
expect_identity "uninstall.exe" "$dir/uninstall.exe"
lnk=$(unix_path "$start_menu")
[ -f "$lnk" ] || fail "no Start menu shortcut at $start_menu"
LC_ALL=C grep -qaF "$location\\padwise.exe" "$lnk" || fail "the shortcut does not lead to $location\\padwise.exe"
pass "Start menu shortcut to $location\\padwise.exe"
expect_eq "DisplayName" "$(reg_value "$uninstall_key" DisplayName)" "REG_SZ Padwise"
expect_eq "DisplayVersion" "$(reg_value "$uninstall_key" DisplayVersion)" "REG_SZ $version"
expect_eq "Publisher" "$(reg_value "$uninstall_key" Publisher)" "REG_SZ Padwise"
expect_eq "DisplayIcon" "$(reg_value "$uninstall_key" DisplayIcon)" "REG_SZ $location\\padwise.exe,0"
expect_eq "UninstallString" "$(reg_value "$uninstall_key" UninstallString)" \
  "REG_SZ \"$location\\uninstall.exe\""
expect_eq "QuietUninstallString" "$(reg_value "$uninstall_key" QuietUninstallString)" \
  "REG_SZ \"$location\\uninstall.exe\" /S"
kb=$(($(cat "$dir"/* | wc -c) / 1024))
expect_eq "EstimatedSize, in KB" "$(reg_value "$uninstall_key" EstimatedSize)" \
  "$(printf 'REG_DWORD 0x%x' "$kb")"
expect_eq "a first install does not start with Windows" "$(reg_value "$run_key" Padwise)" ""
expect_eq "the key table after the install" "$(reg_dump "$table_key")" "$table"

echo "== an upgrade with /AUTOSTART=yes: the Run value"
wine "$setup" /S /AUTOSTART=yes
expect_eq "setup /S /AUTOSTART=yes ends with" "$?" 0
expect_eq "Run value" "$(reg_value "$run_key" Padwise)" "REG_SZ \"$location\\padwise.exe\""
expect_eq "the key table after the upgrade" "$(reg_dump "$table_key")" "$table"

echo "== a Wine boot starts the installed copy through the Run value"
wine wineboot >/dev/null 2>&1 || fail "wineboot failed"
probe wait-app "$timeout_ms" || fail "the boot did not start padwise.exe"
expect_eq "copies running" "$(probe apps)" 1
expect_eq "tray icon added for the main window" "$(probe icon "$(probe main)")" 1
running_in_prefix "$location\\padwise.exe" || fail "the copy running is not $location\\padwise.exe"
pass "the copy running is $location\\padwise.exe"

echo "== an upgrade while it runs: it ends, the choice and the key table stay"
wine "$setup" /S
expect_eq "setup /S over a running copy ends with" "$?" 0
probe wait-gone "$timeout_ms" || fail "the running copy was not ended"
pass "the running copy was ended"
cmp "$dir/padwise.exe" "$exe" || fail "the upgraded padwise.exe is not the program tested"
expect_eq "Run value kept" "$(reg_value "$run_key" Padwise)" "REG_SZ \"$location\\padwise.exe\""
expect_eq "the key table after the upgrade" "$(reg_dump "$table_key")" "$table"

echo "== silent uninstall while the installed copy runs"
wine "$dir/padwise.exe" >>"$artifacts/padwise-installed.log" 2>&1 &
run_pid=$!
pids+=("$run_pid")
probe wait-app "$timeout_ms" || fail "the installed padwise.exe did not come up"
expect_eq "the installed copy's tray icon" "$(probe icon "$(probe main)")" 1
wine "$dir/uninstall.exe" /S
expect_eq "uninstall /S ends with" "$?" 0
wait_uninstalled || fail "the uninstall entry is still there"
pass "uninstall entry removed"
for _ in $(seq 100); do
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1 # polling for the process to end, a bounded while
done
kill -0 "$run_pid" 2>/dev/null && fail "the installed copy still runs"
wait "$run_pid"
expect_eq "the installed copy, ended through its window, ends with" "$?" 0
[ -e "$dir" ] && fail "$location is still there, holding: $(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f ')"
pass "$location removed"
[ -e "$lnk" ] && fail "the Start menu shortcut is still there"
pass "Start menu shortcut removed"
expect_eq "Run value removed" "$(reg_value "$run_key" Padwise)" ""
expect_eq "the key table after the uninstall" "$(reg_dump "$table_key")" "$table"
# The uninstaller's copy leaves its folder in %TEMP% for Windows to remove at the next boot.
find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -name '~nsu*.tmp' -empty -delete

title="Padwise $version Setup"
# A screenshot of the installer's window as it shows now, in ARTIFACT_DIR/NAME.png.
page_shot() {
  local x y w h shot=$artifacts/$1.png
  # A page may add to the caption.
  read -r x y w h < <(xwininfo -root -tree | awk -v t="\"$title" 'index($0, t) { print $NF, $(NF - 1) }' |
    head -n 1 | sed -E 's/^\+([0-9]+)\+([0-9]+) ([0-9]+)x([0-9]+).*/\1 \2 \3 \4/') ||
    fail "no X window \"$title\""
  # The window comes forward before its page is painted: an unpainted one has a few colours,
  # a page with its side picture hundreds.
  for _ in $(seq 50); do
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shot" || fail "no screenshot"
    [ "$(identify -format '%k' "$shot")" -gt 100 ] && break
    sleep 0.1 # polling for the page to be painted, a bounded while
  done
  [ "$(identify -format '%k' "$shot")" -gt 100 ] || fail "the installer's page $1 was not painted"
  echo "  screenshot: $shot"
}
# Waits a bounded while for the installer started as pid $1 to end.
wait_setup_ended() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1 # polling for the installer to end, a bounded while
  done
  return 1
}

echo "== the installer's first page"
wine "$setup" >>"$artifacts/setup.log" 2>&1 &
setup_pid=$!
pids+=("$setup_pid")
probe wait-foreground "$title" "$timeout_ms" || fail "no window \"$title\""
page_shot installer-welcome
probe close-title "$title" || fail "could not close the installer"
wait_setup_ended "$setup_pid" || fail "the installer did not end on a close"
pass "the installer ended on a close"
expect_eq "closed on its first page, it installed nothing" "$(reg_dump "$uninstall_key")" absent

echo "== through the pages: the finish page's \"Start Padwise\", ticked, starts the installed copy"
wine "$setup" >>"$artifacts/setup.log" 2>&1 &
setup_pid=$!
pids+=("$setup_pid")
probe wait-foreground "$title" "$timeout_ms" || fail "no window \"$title\""
# Welcome, folder, choices: each page known by a control of its own, then its button.
for step in '&Next >:&Next >' 'Destination Folder:&Next >' '&Install:&Install'; do
  probe wait-control "$title" "${step%%:*}" "$timeout_ms" || fail "no page with \"${step%%:*}\""
  probe click "$title" "${step#*:}" || fail "could not click \"${step#*:}\""
done
probe wait-control "$title" "Start Padwise" "$timeout_ms" || fail "the finish page offers no \"Start Padwise\""
page_shot installer-finish
expect_eq "\"Start Padwise\" is ticked" "$(probe checked "$title" "Start Padwise")" 1
expect_eq "nothing runs before Finish" "$(probe apps)" 0
probe click "$title" "&Finish" || fail "could not click Finish"
probe wait-app "$timeout_ms" || fail "Finish did not start padwise.exe"
wait_setup_ended "$setup_pid" || fail "the installer did not end on Finish"
pass "Finish ended the installer"
expect_eq "copies running after Finish" "$(probe apps)" 1
running_in_prefix "$location\\padwise.exe" || fail "the copy Finish started is not $location\\padwise.exe"
pass "the copy Finish started is $location\\padwise.exe"
expect_eq "its tray icon" "$(probe icon "$(probe main)")" 1
expect_eq "an install through the pages does not start with Windows" "$(reg_value "$run_key" Padwise)" ""
wine "$dir/uninstall.exe" /S
expect_eq "uninstall /S of the copy Finish started ends with" "$?" 0
wait_uninstalled || fail "the uninstall entry is still there"
probe wait-gone "$timeout_ms" || fail "the copy Finish started still runs"
pass "uninstalled, and the copy Finish started ended"
expect_eq "the key table at the end" "$(reg_dump "$table_key")" "$table"
find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -name '~nsu*.tmp' -empty -delete

echo "installer-test: passed"
