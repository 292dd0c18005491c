#include "backends/win32/win32_keyboard.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw {

void Win32KeyboardDriver::keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) {
  ::keybd_event(bVk, bScan, dwFlags, dwExtraInfo);
}

SHORT Win32KeyboardDriver::VkKeyScanA(char ch) {
  return ::VkKeyScanA(ch);
}

UINT Win32KeyboardDriver::MapVirtualKeyA(UINT uCode, UINT uMapType) {
  return ::MapVirtualKeyA(uCode, uMapType);
}

}  // namespace pw
