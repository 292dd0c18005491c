#include "backends/win32/win32_window_manager.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw {

using win32::FromNative;
using win32::ToNative;

HWND Win32WindowManager::FindWindowA(const char* lpClassName, const char* lpWindowName) {
  return FromNative(::FindWindowA(lpClassName, lpWindowName));
}

BOOL Win32WindowManager::IsIconic(HWND hWnd) {
  return ::IsIconic(ToNative(hWnd));
}

BOOL Win32WindowManager::ShowWindow(HWND hWnd, int nCmdShow) {
  return ::ShowWindow(ToNative(hWnd), nCmdShow);
}

BOOL Win32WindowManager::SetForegroundWindow(HWND hWnd) {
  return ::SetForegroundWindow(ToNative(hWnd));
}

BOOL Win32WindowManager::BringWindowToTop(HWND hWnd) {
  return ::BringWindowToTop(ToNative(hWnd));
}

BOOL Win32WindowManager::GetCursorPos(POINT* lpPoint) {
  if (lpPoint == nullptr) return FALSE;
  ::POINT native{};
  const BOOL ok = ::GetCursorPos(&native);
  // The caller's point keeps its last contents when the position cannot be read.
  if (ok) *lpPoint = POINT{native.x, native.y};
  return ok;
}

BOOL Win32WindowManager::MessageBeep(UINT uType) {
  return ::MessageBeep(uType);
}

}  // namespace pw
