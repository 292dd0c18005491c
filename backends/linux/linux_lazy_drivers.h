// The Linux program's joysticks and keyboard, opened at their first use, so that a second
// start, which only hands over to the running copy, touches neither.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "backends/linux/linux_keyboard.h"
#include "platform/joystick.h"
#include "platform/keyboard.h"
#include "platform/problem_report.h"

namespace pw {

class LinuxJoystickDriver;

// SDL's joysticks, started at the first read; report hears why they did not start.
class LazyLinuxJoystickDriver : public JoystickDriver {
 public:
  explicit LazyLinuxJoystickDriver(ProblemReport report = {});
  ~LazyLinuxJoystickDriver() override;
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
  std::shared_ptr<InputWait> MakeInputWait() override;

  // Called once, right after the driver is made (at the first read).
  std::function<void(LinuxJoystickDriver&)> OnStarted;
  // The driver, or nullptr while none has been made.
  LinuxJoystickDriver* Started();

 private:
  LinuxJoystickDriver& Driver();
  ProblemReport FReport;
  std::once_flag FOnce;
  std::unique_ptr<LinuxJoystickDriver> FDriver;
  std::atomic<LinuxJoystickDriver*> FStarted{nullptr};
};

// The keyboard of MakeLinuxKeyboard, made at the first call or by Open; it tells report once
// when keystrokes cannot reach every window, and what the X server refuses.
class LazyLinuxKeyboardDriver : public KeyboardDriver {
 public:
  LazyLinuxKeyboardDriver(KeyboardSetup setup, ProblemReport report)
      : FSetup(std::move(setup)), FReport(std::move(report)) {}
  void Open();
  void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) override;
  SHORT VkKeyScanA(char ch) override;
  UINT MapVirtualKeyA(UINT uCode, UINT uMapType) override;

 private:
  LinuxKeyboardDriver& Keyboard();
  KeyboardSetup FSetup;
  ProblemReport FReport;
  std::once_flag FOnce;
  std::unique_ptr<LinuxKeyboardDriver> FKeyboard;
};

}  // namespace pw
