// The real Windows headers and the conversions between the seam's Windows-like types and
// the real ones. Include it after every other header of the project's own: <windows.h>
// defines the names of the seam's constants as macros.
#pragma once

#include "platform/wintypes.h"

// After the seam's types, never before them; windows.h before the others.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>
// clang-format on

namespace pw::win32 {

inline ::HWND ToNative(pw::HWND hWnd) {
  return reinterpret_cast<::HWND>(hWnd);
}
inline pw::HWND FromNative(::HWND hWnd) {
  return reinterpret_cast<pw::HWND>(hWnd);
}
inline ::HICON ToNativeIcon(pw::HICON hIcon) {
  return reinterpret_cast<::HICON>(hIcon);
}
inline pw::HICON FromNativeIcon(::HICON hIcon) {
  return reinterpret_cast<pw::HICON>(hIcon);
}

// The record in its first form, as Shell_NotifyIconA reads it: cbSize is always 88, and the
// tip ends with a zero byte even when the caller's 64 bytes have none.
::NOTIFYICONDATAA ToNative(const pw::NOTIFYICONDATAA& data);

}  // namespace pw::win32
