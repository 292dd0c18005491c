// What tells a window that joysticks and game pads came or went: the WM_DEVICECHANGE that
// Windows broadcasts to top-level windows, and WM_INPUT_DEVICE_CHANGE for the raw-input
// registration made here, which Wine sends more reliably than the broadcast. Include after
// win32_native.h.
#pragma once

namespace pw::win32 {

// Registers target, the main form's window, for raw-input device notices of joysticks and
// game pads (usage page 1, usages 4 and 5), with RIDEV_DEVNOTIFY and no input. The system
// keeps one registration per usage per process, with one target window. False when the
// system refused.
bool WatchDeviceNotices(::HWND target);
// Ends the registration of those usages, whichever window holds it.
void EndDeviceNotices();
// A polling worker's window takes the registration over, with the devices' input as well
// (RIDEV_INPUTSINK: also while another program has the focus); it passes every notice on
// with ForwardDeviceNotice and gives the registration back to the form as it ends.
bool TakeDeviceNotices(::HWND worker);
void ReturnDeviceNotices();
void ForwardDeviceNotice(::WPARAM wp, ::LPARAM lp);
// Whether a message tells of a device that came or went: the broadcast's "devices changed",
// "arrived" or "removed", a raw-input device notice, or one a worker passed on. A
// registration is told of every device already there as if it had just arrived; those
// notices are not news, and are not counted.
bool IsDeviceNotice(::UINT msg, ::WPARAM wp, ::LPARAM lp);

}  // namespace pw::win32
