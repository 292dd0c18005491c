/*
 * Forwards joystick and keyboard calls to the real Linux drivers, building each under its own
 * std::call_once. The first forwarded call does the building on its own thread, and callers
 * arriving meanwhile block until it finishes. Started() stays outside this path, so it neither
 * builds nor waits.
 */
#include "backends/linux/linux_lazy_drivers.h"

#include "backends/linux/linux_joystick.h"

namespace pw {

// --- joysticks ------------------------------------------------------------------------------

LazyLinuxJoystickDriver::LazyLinuxJoystickDriver(ProblemReport report)
    : FReport(std::move(report)) {}
// Defaulted here because unique_ptr needs the complete LinuxJoystickDriver to delete it, and the
// header only forward-declares it.
LazyLinuxJoystickDriver::~LazyLinuxJoystickDriver() = default;

LinuxJoystickDriver& LazyLinuxJoystickDriver::Driver() {
  std::call_once(FOnce, [this] {
    FDriver = std::make_unique<LinuxJoystickDriver>();
    // A driver with an error is still kept and used; nothing retries it.
    if (!FDriver->Error().empty()) FReport("Padwise: " + FDriver->Error());
    // Still inside call_once: a hook that reads through this object would deadlock, and Started()
    // still gives nullptr.
    if (OnStarted) OnStarted(*FDriver);
    // Pairs with the acquire in Started().
    FStarted.store(FDriver.get(), std::memory_order_release);
  });
  return *FDriver;
}

LinuxJoystickDriver* LazyLinuxJoystickDriver::Started() {
  return FStarted.load(std::memory_order_acquire);
}

MMRESULT LazyLinuxJoystickDriver::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  return Driver().joyGetPosEx(uJoyID, pji);
}

MMRESULT LazyLinuxJoystickDriver::joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) {
  return Driver().joyGetDevCapsA(uJoyID, pjc, cbjc);
}

std::shared_ptr<InputWait> LazyLinuxJoystickDriver::MakeInputWait() {
  return Driver().MakeInputWait();
}

// --- keyboard -------------------------------------------------------------------------------

LinuxKeyboardDriver& LazyLinuxKeyboardDriver::Keyboard() {
  std::call_once(FOnce, [this] {
    // If this throws, FOnce stays unset and the next call tries again.
    FKeyboard = MakeLinuxKeyboard(FSetup, FReport);
    FReport(FKeyboard->Message());
  });
  return *FKeyboard;
}

void LazyLinuxKeyboardDriver::Open() {
  Keyboard();
}

void LazyLinuxKeyboardDriver::keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags,
                                          ULONG_PTR dwExtraInfo) {
  Keyboard().keybd_event(bVk, bScan, dwFlags, dwExtraInfo);
}

SHORT LazyLinuxKeyboardDriver::VkKeyScanA(char ch) {
  return Keyboard().VkKeyScanA(ch);
}

UINT LazyLinuxKeyboardDriver::MapVirtualKeyA(UINT uCode, UINT uMapType) {
  return Keyboard().MapVirtualKeyA(uCode, uMapType);
}

}  // namespace pw
