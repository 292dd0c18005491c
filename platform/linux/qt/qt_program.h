// The Linux program's platform: SDL joysticks, the keyboard (uinput, else XTest), the key
// file, the clock and threads of padwise_linux, with the Qt UI, tray and window manager.
// Joysticks and keyboard are opened at their first use, so that a second start, which only
// hands over to the running copy, touches neither. No Qt in this header: the demo, outside
// platform/, builds the program from it too.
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
#include "platform/platform.h"

namespace pw {

class SdlJoystickDriver;
class QtNotifyArea;
class QtUiBackend;
class QtWindowManager;
class TForm;

// SDL's joysticks, started at the first read.
class LazySdlJoysticks : public JoystickDriver {
 public:
  LazySdlJoysticks();
  ~LazySdlJoysticks() override;
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
  std::shared_ptr<InputWait> MakeInputWait() override;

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
  ~QtProgram();
  QtProgram(const QtProgram&) = delete;
  QtProgram& operator=(const QtProgram&) = delete;

  Platform platform();
  QtUiBackend& Ui() { return *FUi; }
  QtNotifyArea& Notify() { return *FNotify; }
  QtWindowManager& Windows() { return *FWindows; }
  FileKeyStore& Store() { return FStore; }

  // The running application's main form, or nullptr (UI thread).
  TForm* MainForm() const;
  // Closes the main form as its close box would, once the current event is handled.
  void CloseMainForm();
  // Ends the message loop without the close path, as a log-off does; teardown follows.
  void EndSession();

 private:
  LazySdlJoysticks FSdl;
  JoystickDriver* FJoysticks;
  LazyKeyboard FKeyboard;
  LinuxClock FClock;
  WorkerMessagePump FMessages;
  LinuxThreadScheduler FThreads;
  std::unique_ptr<QtUiBackend> FUi;
  std::unique_ptr<QtWindowManager> FWindows;
  std::unique_ptr<QtNotifyArea> FNotify;
  FileKeyStore FStore;
};

}  // namespace pw
