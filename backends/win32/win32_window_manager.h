// Finding, restoring and raising top-level windows; the pointer; the beep.
#pragma once

#include "platform/window_manager.h"

namespace pw {

class Win32WindowManager : public WindowManager {
 public:
  HWND FindWindowA(const char* lpClassName, const char* lpWindowName) override;
  BOOL IsIconic(HWND hWnd) override;
  BOOL ShowWindow(HWND hWnd, int nCmdShow) override;
  BOOL SetForegroundWindow(HWND hWnd) override;
  BOOL BringWindowToTop(HWND hWnd) override;
  BOOL GetCursorPos(POINT* lpPoint) override;
  BOOL MessageBeep(UINT uType) override;
};

}  // namespace pw
