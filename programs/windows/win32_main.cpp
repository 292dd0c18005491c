// padwise.exe: picks the Windows implementation of every platform area and runs Padwise.
#include <exception>
#include <string>

#include "app/PadwisePrj.h"
#include "backends/win32/win32_clock.h"
#include "backends/win32/win32_joystick.h"
#include "backends/win32/win32_key_store.h"
#include "backends/win32/win32_keyboard.h"
#include "backends/win32/win32_messages.h"
#include "backends/win32/win32_notify_area.h"
#include "backends/win32/win32_threads.h"
#include "backends/win32/win32_ui.h"
#include "backends/win32/win32_window_manager.h"
#include "platform/platform.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  // The program sits hidden in the tray, where Windows 11 would otherwise coarsen the timer
  // that paces the polling worker. The answer does not matter: older systems pace finely.
  pw::OptOutOfTimerResolutionThrottling();
  try {
    // First: the joystick driver's thread passes its device notices to it until it ends.
    pw::Win32UiBackend ui;
    pw::Win32JoystickDriver joysticks([&ui] { ui.DeviceNotice(); });
    pw::Win32KeyboardDriver keyboard;
    pw::Win32Clock clock;
    pw::Win32MessagePump messages;
    pw::Win32WindowManager windows;
    pw::Win32NotifyArea notify;
    pw::Win32KeyStore store;
    pw::Win32ThreadScheduler threads;
    return pw::PadwisePrj({.joysticks = &joysticks,
                           .keyboard = &keyboard,
                           .clock = &clock,
                           .messages = &messages,
                           .windows = &windows,
                           .notify = &notify,
                           .store = &store,
                           .threads = &threads,
                           .ui = &ui});
  } catch (const std::exception& e) {
    // PadwisePrj shows its own errors; this is for what fails around it.
    ::MessageBoxA(nullptr, e.what(), "Padwise", MB_ICONSTOP | MB_OK);
  }
  return 0;
}
