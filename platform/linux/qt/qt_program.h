// The Linux program's platform: SDL joysticks, the keyboard (uinput, else XTest), the key
// file, the clock and threads of padwise_linux, with the Qt UI, tray and window manager.
// Joysticks and keyboard are opened at their first use, so that a second start, which only
// hands over to the running copy, touches neither.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/joystick.h"
#include "platform/keyboard.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_key_store.h"
#include "platform/linux/linux_keyboard.h"
#include "platform/linux/linux_messages.h"
#include "platform/linux/linux_threads.h"
#include "platform/linux/qt/qt_notify_area.h"
#include "platform/linux/qt/qt_ui_backend.h"
#include "platform/linux/qt/qt_window_manager.h"
#include "platform/platform.h"

namespace pw {

class SdlJoystickDriver;

// SDL's joysticks, started at the first read.
class LazySdlJoysticks : public JoystickDriver {
 public:
  LazySdlJoysticks();
  ~LazySdlJoysticks() override;
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;

 private:
  SdlJoystickDriver& Driver();
  std::once_flag FOnce;
  std::unique_ptr<SdlJoystickDriver> FDriver;
};

// The keyboard of MakeLinuxKeyboard, made at the first call or by Open; it says once on
// stderr when keystrokes cannot reach every window.
class LazyKeyboard : public KeyboardDriver {
 public:
  void Open();
  void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) override;
  SHORT VkKeyScanA(char ch) override;
  UINT MapVirtualKeyA(UINT uCode, UINT uMapType) override;

 private:
  LinuxKeyboard& Keyboard();
  std::once_flag FOnce;
  std::unique_ptr<LinuxKeyboard> FKeyboard;
};

class QtProgram {
 public:
  struct Options {
    JoystickDriver* joysticks = nullptr;  // nullptr: SDL's
    std::string storeFile;                // empty: FileKeyStore::DefaultFile()
    std::string rendezvousDir;            // empty: PrivateRuntimeDir()
  };

  // A QApplication must exist.
  QtProgram() : QtProgram(Options{}) {}
  explicit QtProgram(Options options);

  Platform platform();
  QtUiBackend& Ui() { return FUi; }
  QtNotifyArea& Notify() { return FNotify; }
  QtWindowManager& Windows() { return FWindows; }
  FileKeyStore& Store() { return FStore; }

 private:
  LazySdlJoysticks FSdl;
  JoystickDriver* FJoysticks;
  LazyKeyboard FKeyboard;
  LinuxClock FClock;
  WorkerMessagePump FMessages;
  LinuxThreadScheduler FThreads;
  QtUiBackend FUi;
  QtWindowManager FWindows;
  QtNotifyArea FNotify;
  FileKeyStore FStore;
};

}  // namespace pw
