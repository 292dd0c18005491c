// What tells of joysticks and game pads coming or going: the WM_DEVICECHANGE that Windows
// broadcasts to top-level windows, and the raw-input device notices (WM_INPUT_DEVICE_CHANGE)
// of the joystick driver's registration, which Wine sends more reliably than the broadcast
// and which the driver passes on to the main form as the same message. Include after
// win32_native.h.
#pragma once

#include <vector>

namespace pw::win32 {

// A registration is told of every device already there as if it had just arrived; those
// notices are the system's roll call, not news. Taken just before the registration, so that
// a device that comes in between is news.
class RollCall {
 public:
  void Take();
  // Whether a WM_INPUT_DEVICE_CHANGE (wp, lp) tells of a device that came or went. A device
  // that goes is news, and if its handle comes back it is another device.
  bool IsNews(::WPARAM wp, ::LPARAM lp);

 private:
  std::vector<::HANDLE> FPresent;
};

// The raw-input devices there now.
std::vector<::HANDLE> PresentDevices();

// Whether a message to the main form tells of a device that came or went: the broadcast's
// "devices changed", "arrived" or "removed", or a raw-input notice the driver passed on.
bool IsDeviceNotice(::UINT msg, ::WPARAM wp, ::LPARAM lp);

}  // namespace pw::win32
