// The Linux program's platform: SDL joysticks, the keyboard (uinput, else XTest), the key
// file, the clock and threads of padwise_linux, with the Qt UI, tray and window manager.
// Joysticks and keyboard are opened at their first use, so that a second start, which only
// hands over to the running copy, touches neither. No Qt in this header: the demo, in
// programs/, builds the program from it too.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "backends/linux/linux_clock.h"
#include "backends/linux/linux_key_store.h"
#include "backends/linux/linux_keyboard.h"
#include "backends/linux/linux_messages.h"
#include "backends/linux/linux_threads.h"
#include "platform/joystick.h"
#include "platform/keyboard.h"
#include "platform/platform.h"

class QObject;

namespace pw {

class LinuxJoystickDriver;
class QtNotices;
class QtNotifyArea;
class QtUiBackend;
class QtWindowManager;
class TForm;

// SDL's joysticks, started at the first read.
class LazyLinuxJoystickDriver : public JoystickDriver {
 public:
  LazyLinuxJoystickDriver();
  ~LazyLinuxJoystickDriver() override;
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
  std::shared_ptr<InputWait> MakeInputWait() override;

  // Called once, right after the driver is made (at the first read).
  std::function<void(LinuxJoystickDriver&)> OnStarted;
  // Hears, then, why SDL's joysticks did not start; unset, that goes to stderr.
  std::function<void(const std::string& message)> OnProblem;
  // The driver, or nullptr while none has been made.
  LinuxJoystickDriver* Started();

 private:
  LinuxJoystickDriver& Driver();
  std::once_flag FOnce;
  std::unique_ptr<LinuxJoystickDriver> FDriver;
  std::atomic<LinuxJoystickDriver*> FStarted{nullptr};
};

// The keyboard of MakeLinuxKeyboard, made at the first call or by Open; it tells report once
// when keystrokes cannot reach every window.
class LazyLinuxKeyboardDriver : public KeyboardDriver {
 public:
  using Report = std::function<void(const std::string& message)>;
  explicit LazyLinuxKeyboardDriver(KeyboardSetup setup, Report report)
      : FSetup(std::move(setup)), FReport(std::move(report)) {}
  void Open();
  void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) override;
  SHORT VkKeyScanA(char ch) override;
  UINT MapVirtualKeyA(UINT uCode, UINT uMapType) override;

 private:
  LinuxKeyboardDriver& Keyboard();
  KeyboardSetup FSetup;
  Report FReport;
  std::once_flag FOnce;
  std::unique_ptr<LinuxKeyboardDriver> FKeyboard;
};

class QtProgram {
 public:
  struct Options {
    JoystickDriver* joysticks = nullptr;  // nullptr: SDL's
    std::string storeFile;                // empty: LinuxKeyStore::DefaultFile()
    std::string rendezvousDir;            // empty: PrivateRuntimeDir()
    std::string uinputDevice;             // empty: /dev/uinput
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
  LinuxKeyStore& Store() { return FStore; }
  // What the person must act on: the keyboard's, the joysticks', the tray's, the key
  // file's and the rendezvous' problems, and why a start ends without a running copy that
  // answers.
  QtNotices& Notices() { return *FNotices; }

  // The running application's main form, or nullptr (UI thread).
  TForm* MainForm() const;
  // Closes the main form as its close box would, once the current event is handled.
  void CloseMainForm();
  // Ends the message loop without the close path, as a log-off does; teardown follows.
  void EndSession();
  // SDL's joysticks changed: the main form gets WM_DEVICECHANGE once the current event is
  // handled. Any thread; a burst gives one.
  void DevicesChanged();

 private:
  LazyLinuxJoystickDriver FSdl;
  JoystickDriver* FJoysticks;
  std::unique_ptr<QtNotices> FNotices;  // made before, and gone after, all that tells it
  LazyLinuxKeyboardDriver FKeyboard;
  LinuxClock FClock;
  WorkerMessagePump FMessages;
  LinuxThreadScheduler FThreads;
  std::unique_ptr<QtUiBackend> FUi;
  std::unique_ptr<QtWindowManager> FWindows;
  std::unique_ptr<QtNotifyArea> FNotify;
  LinuxKeyStore FStore;
  // Context of queued device changes and the device-node watch: gone with it, they are
  // dropped.
  std::unique_ptr<QObject> FDevices;
  std::atomic<bool> FDeviceChangeQueued{false};
};

}  // namespace pw
