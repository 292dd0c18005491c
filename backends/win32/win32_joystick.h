// The multimedia joystick interface (winmm), and the raw input of joysticks and game pads,
// read on a thread of the driver's own.
#pragma once

#include <functional>
#include <memory>

#include "platform/joystick.h"

namespace pw {

class Win32JoystickDriver : public JoystickDriver {
 public:
  // Starts the driver's thread: one message-only window that holds the process's raw-input
  // registration of joysticks and game pads (usage page 1, usages 4 and 5, with their input
  // also while another program has the focus, and their device notices) until the
  // destructor. onDeviceNotice is called on that thread for each joystick or game pad that
  // came or went (not for the roll call of devices already there that a registration
  // brings); it must not block. rawInput false does without the registration, as where the
  // system refuses it.
  explicit Win32JoystickDriver(std::function<void()> onDeviceNotice = {}, bool rawInput = true);
  // Ends the thread; the registration goes with its window.
  ~Win32JoystickDriver() override;
  Win32JoystickDriver(const Win32JoystickDriver&) = delete;
  Win32JoystickDriver& operator=(const Win32JoystickDriver&) = delete;

  // winmm's read; for a device that a wait watches, once it has reported, the state its
  // last report parsed to (winmm's own copy of it lags behind the reports under Wine).
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
  // Windows reads its list again; Wine's is a stub that answers JOYERR_NOERROR, and its
  // winmm looks for new devices by itself, at most once every 2 s.
  MMRESULT joyConfigChanged(DWORD dwFlags) override;
  // A wait that queues each report of the watched device, parsed with the device's own
  // report descriptor, as winmm would read that state. The device is found by the vendor
  // and product winmm gives its number; Unable for a device that sends no raw input or whose
  // reports cannot be parsed, and everywhere once the registration was refused.
  std::shared_ptr<InputWait> MakeInputWait() override;

  // What the reports of the device a wait watches at uJoyID give, parsed: the buttons
  // always, the axes where they map as winmm maps them, the hat where it has one. All false
  // where no wait watches a device there that is read from its reports.
  struct ReportShape {
    bool buttons = false;
    bool axes = false;
    bool hat = false;
  };
  ReportShape ShapeOf(UINT uJoyID) const;
  // Whether the driver's thread holds the registration.
  bool ReadsRawInput() const;
  // That thread's window, null where there is none.
  HWND RawInputWindow() const;
  // For the latency harness: called on the driver's thread with null as each WM_INPUT comes,
  // and with each state its report parsed to, just before the state is queued. It must not
  // block or call the driver.
  void ObserveReports(std::function<void(const JOYINFOEX*)> observer);

  struct Reader;  // the driver's thread and what it knows of the devices

 private:
  class RawInputWait;
  std::shared_ptr<Reader> F;
};

}  // namespace pw
