// Finding, restoring and raising top-level windows; the pointer; the beep.
#pragma once

#include "platform/window_manager.h"

namespace pw {

class Win32WindowManager : public WindowManager {
 public:
  Win32WindowManager() = default;
  ~Win32WindowManager() override;
  Win32WindowManager(const Win32WindowManager&) = delete;
  Win32WindowManager& operator=(const Win32WindowManager&) = delete;

  // The first look-up of an application window (the start's single-instance test) takes a
  // named hold on the rendezvous and keeps it, when it finds no copy, until StartUpDone: two
  // copies started at once could otherwise both look before either bears its title.
  HWND FindWindowA(const char* lpClassName, const char* lpWindowName) override;
  // This copy's application window bears its title now, so a later start finds it.
  void StartUpDone();
  // Ends the start's hold: StartUpDone.
  void ApplicationTitled(const std::string& title) override;
  BOOL IsIconic(HWND hWnd) override;
  BOOL ShowWindow(HWND hWnd, int nCmdShow) override;
  BOOL SetForegroundWindow(HWND hWnd) override;
  BOOL BringWindowToTop(HWND hWnd) override;
  BOOL GetCursorPos(POINT* lpPoint) override;
  BOOL MessageBeep(UINT uType) override;

 private:
  void* FStarting = nullptr;  // the named mutex, while held
  bool FStartLooked = false;
};

}  // namespace pw
