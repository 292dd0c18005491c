// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include <dbt.h>
// clang-format on
#include "backends/win32/win32_device_notices.h"

namespace pw::win32 {

namespace {

constexpr ::USHORT kGenericDesktop = 0x01;
constexpr ::USHORT kJoystick = 0x04;
constexpr ::USHORT kGamePad = 0x05;

bool Register(::DWORD flags, ::HWND target) {
  const ::RAWINPUTDEVICE usages[] = {
      {kGenericDesktop, kJoystick, flags, target},
      {kGenericDesktop, kGamePad, flags, target},
  };
  return ::RegisterRawInputDevices(usages, 2, sizeof usages[0]) != FALSE;
}

}  // namespace

bool WatchDeviceNotices(::HWND target) {
  return Register(RIDEV_DEVNOTIFY, target);
}

void EndDeviceNotices() {
  Register(RIDEV_REMOVE, nullptr);
}

bool IsDeviceNotice(::UINT msg, ::WPARAM wp) {
  if (msg == WM_INPUT_DEVICE_CHANGE) return true;
  // Wine sends the last two now and then, in place of or beside the first.
  return msg == WM_DEVICECHANGE &&
         (wp == DBT_DEVNODES_CHANGED || wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE);
}

}  // namespace pw::win32
