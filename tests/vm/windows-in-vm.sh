#!/usr/bin/env bash
# padwise.exe under Wine inside the test machine, against a kit of the kit's HID shape made
# through uhid: makes the Wine prefix for it here, then runs windows_machine_test.sh there.
#
#   windows-in-vm.sh WINDOWS_BUILD LINUX_BUILD [SCENARIO...]
#
# WINDOWS_BUILD holds padwise.exe and the probe, LINUX_BUILD the kit program
# (padwise_vm_kit). WINDOWS_VM_SCENARIOS, when set, names a file of more scenarios, and
# WINDOWS_VM_SCENARIO_LIMIT a time limit for each in seconds. The prefix is made once per
# build folder; the machine reads it through an overlay, so nothing it does there comes back.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win=$(cd "${1:?usage: windows-in-vm.sh WINDOWS_BUILD LINUX_BUILD [SCENARIO...]}" && pwd)
lin=$(cd "${2:?usage: windows-in-vm.sh WINDOWS_BUILD LINUX_BUILD [SCENARIO...]}" && pwd)
shift 2

prefix=$win/machine-wineprefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
if [ ! -e "$prefix/.padwise-machine-ready" ]; then
  rm -rf "$prefix"
  # The host tests' prefix, when they made one, saves the 600 MB of a new one.
  if [ -e "$win/wineprefix/.padwise-ready" ]; then
    WINEPREFIX=$win/wineprefix wineserver -w 2>/dev/null || true
    cp -a "$win/wineprefix" "$prefix"
  else
    wineboot -i >/dev/null 2>&1
  fi
  wineserver -w
  # Unmanaged windows: there is no window manager on the machine's screen.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # Wine's HID bus: its SDL part would take the kit for a game pad and remap it (10 buttons,
  # 5 axes); without it, the hidraw part reads the device's own report descriptor, as
  # Windows does. Its evdev part stays off: it would add the kit a second time, and Wine 8's
  # udev loop dies on the removal of the kit's input device, which has no node (the kit
  # would then never come back after an unplug).
  wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v DisableInput /t REG_DWORD /d 1 /f >/dev/null 2>&1
  # No key table of the Windows tests' (one of them leaves a KeyGaps of the wrong type).
  wine reg delete 'HKLM\Software\Padwise' /f >/dev/null 2>&1 || true
  wineserver -w
  touch "$prefix/.padwise-machine-ready"
fi

# 32-bit Wine and Xvfb beside the emulated kernel need more than the machine's default.
export VM_MEMORY=${VM_MEMORY:-3072}
exec "$here/run-in-vm.sh" --timeout "${VM_TIMEOUT:-900}" --env WINDOWS_VM_SCENARIOS --env WINDOWS_LATENCY_ROWS \
  --env WINDOWS_VM_SCENARIO_LIMIT -- \
  "$here/../linux/app/with-xvfb.sh" -- \
  "$here/windows_machine_test.sh" "$win" "$lin" "$prefix" "$@"
