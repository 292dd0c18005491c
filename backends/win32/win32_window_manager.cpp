#include "backends/win32/win32_window_manager.h"

#include <cctype>
#include <cstring>
#include <string>

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw {

using win32::FromNative;
using win32::ToNative;

namespace {

// A start that hangs while it holds the rendezvous must not keep every later one out.
constexpr DWORD kStartWaitMilliseconds = 10000;

}  // namespace

Win32WindowManager::~Win32WindowManager() {
  StartUpDone();
}

HWND Win32WindowManager::FindWindowA(const char* lpClassName, const char* lpWindowName) {
  const bool start = !FStartLooked && lpClassName != nullptr && lpWindowName != nullptr &&
                     std::strcmp(lpClassName, "TApplication") == 0;
  if (start) {
    FStartLooked = true;
    // Per session, as the windows it guards are; titles compare without case.
    std::string name = "Local\\padwise-start-";
    for (const char* c = lpWindowName; *c != '\0'; ++c)
      name += *c == '\\' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    ::HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    if (mutex != nullptr) {
      // Abandoned: a copy ended before it bore its title; the hold is ours all the same.
      const DWORD waited = ::WaitForSingleObject(mutex, kStartWaitMilliseconds);
      if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        FStarting = mutex;
      else
        ::CloseHandle(mutex);
    }
  }
  const HWND found = FromNative(::FindWindowA(lpClassName, lpWindowName));
  if (start && found != 0) StartUpDone();  // this copy gives way: nothing to hold
  return found;
}

void Win32WindowManager::ApplicationTitled(const std::string& /*title*/) {
  StartUpDone();
}

void Win32WindowManager::StartUpDone() {
  FStartLooked = true;
  if (FStarting == nullptr) return;
  ::ReleaseMutex(static_cast<::HANDLE>(FStarting));
  ::CloseHandle(static_cast<::HANDLE>(FStarting));
  FStarting = nullptr;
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
