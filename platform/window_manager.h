// Window management: finding, restoring and raising top-level windows, the pointer, the beep.
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace pw {

class WindowManager {
 public:
  virtual ~WindowManager() = default;
  // The top-level window with that class (nullptr: any class) and title, or 0.
  virtual HWND FindWindowA(const char* lpClassName, const char* lpWindowName) = 0;
  virtual BOOL IsIconic(HWND hWnd) = 0;
  virtual BOOL ShowWindow(HWND hWnd, int nCmdShow) = 0;
  virtual BOOL SetForegroundWindow(HWND hWnd) = 0;
  virtual BOOL BringWindowToTop(HWND hWnd) = 0;
  virtual BOOL GetCursorPos(POINT* lpPoint) = 0;
  virtual BOOL MessageBeep(UINT uType) = 0;
  // The application bears title now (told by its title setter on the UI thread, after the
  // UI backend shows it): from here on a later start finds this copy.
  virtual void ApplicationTitled(const std::string& title) = 0;
};

}  // namespace pw
