/*
 * Converts the seam's notification-area record to the system's own type and passes it to the
 * shell. Shell_NotifyIconA turns a null record away with FALSE; otherwise the shell gets a local
 * copy built by win32::ToNative, so the caller's record is never written to.
 */
#include "backends/win32/win32_notify_area.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw {

// The first form ends with the 64-byte tip; everything after it is later forms' fields.
static_assert(NOTIFYICONDATAA_V1_SIZE == 88);
// With 4-byte handles the tip starts at byte 24, and 24 + 64 gives 88. A build with 8-byte handles
// stops at these asserts.
static_assert(offsetof(::NOTIFYICONDATAA, szTip) + 64 == NOTIFYICONDATAA_V1_SIZE);
static_assert(offsetof(::NOTIFYICONDATAA, hWnd) == offsetof(pw::NOTIFYICONDATAA, hWnd));
static_assert(offsetof(::NOTIFYICONDATAA, uID) == offsetof(pw::NOTIFYICONDATAA, uID));
static_assert(offsetof(::NOTIFYICONDATAA, uFlags) == offsetof(pw::NOTIFYICONDATAA, uFlags));
static_assert(offsetof(::NOTIFYICONDATAA, uCallbackMessage) ==
              offsetof(pw::NOTIFYICONDATAA, uCallbackMessage));
static_assert(offsetof(::NOTIFYICONDATAA, hIcon) == offsetof(pw::NOTIFYICONDATAA, hIcon));
static_assert(offsetof(::NOTIFYICONDATAA, szTip) == offsetof(pw::NOTIFYICONDATAA, szTip));
static_assert(sizeof(pw::NOTIFYICONDATAA) == NOTIFYICONDATAA_V1_SIZE);

::NOTIFYICONDATAA win32::ToNative(const pw::NOTIFYICONDATAA& data) {
  ::NOTIFYICONDATAA native{};
  native.cbSize = NOTIFYICONDATAA_V1_SIZE;
  native.hWnd = ToNative(data.hWnd);
  native.uID = data.uID;
  native.uFlags = data.uFlags;
  native.uCallbackMessage = data.uCallbackMessage;
  native.hIcon = ToNativeIcon(data.hIcon);
  // Without a zero byte the search ends at the array's end and gives 64; the cap of 63 keeps the
  // last byte for the terminator, so a full tip loses its final character.
  const char* end = std::find(std::begin(data.szTip), std::end(data.szTip), '\0');
  const auto length = std::min<std::ptrdiff_t>(end - std::begin(data.szTip), 63);
  std::copy_n(std::begin(data.szTip), length, native.szTip);
  native.szTip[length] = '\0';
  return native;
}

BOOL Win32NotifyArea::Shell_NotifyIconA(DWORD dwMessage, const NOTIFYICONDATAA* lpData) {
  if (lpData == nullptr) return FALSE;
  ::NOTIFYICONDATAA native = win32::ToNative(*lpData);
  return ::Shell_NotifyIconA(dwMessage, &native);
}

}  // namespace pw
