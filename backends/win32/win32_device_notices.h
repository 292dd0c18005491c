// What tells a window that joysticks and game pads came or went: the WM_DEVICECHANGE that
// Windows broadcasts to top-level windows, and WM_INPUT_DEVICE_CHANGE for the raw-input
// registration made here, which Wine sends more reliably than the broadcast. Include after
// win32_native.h.
#pragma once

namespace pw::win32 {

// Registers target for raw-input device notices of joysticks and game pads (usage page 1,
// usages 4 and 5), with RIDEV_DEVNOTIFY and no input. The system keeps one registration per
// usage per process, with one target window: the main form's window holds this one
// (Win32UiBackend makes it with that window). A window that registers the same usages later,
// such as a polling worker's own window that waits for the kit's reports, takes the notices
// over: it must keep RIDEV_DEVNOTIFY and post each WM_INPUT_DEVICE_CHANGE on to the main
// form, or call this again for the form when it lets go. False when the system refused.
bool WatchDeviceNotices(::HWND target);
// Ends the registration of those usages, whichever window holds it.
void EndDeviceNotices();
// Whether a message tells of a device that came or went: the broadcast's "devices changed",
// "arrived" or "removed", or a raw-input device notice.
bool IsDeviceNotice(::UINT msg, ::WPARAM wp);

}  // namespace pw::win32
