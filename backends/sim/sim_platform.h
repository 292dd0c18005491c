// Every sim piece in one place, and the Platform that points at them. The notification area,
// the key store and the UI backend are left to the test: set notify, store and ui before
// calling platform().
#pragma once

#include "backends/sim/sim_clock.h"
#include "backends/sim/sim_joystick.h"
#include "backends/sim/sim_keyboard.h"
#include "backends/sim/sim_messages.h"
#include "backends/sim/sim_threads.h"
#include "backends/sim/sim_window_manager.h"
#include "platform/platform.h"

namespace pw {

struct SimPlatform {
  SimJoystickDriver joysticks;
  SimKeyboard keyboard;
  SimClock clock;
  SimMessagePump messages;
  SimWindowManager windows;
  SimThreadScheduler threads;
  NotifyArea* notify = nullptr;
  KeyStore* store = nullptr;
  UiBackend* ui = nullptr;

  Platform platform() {
    return {.joysticks = &joysticks,
            .keyboard = &keyboard,
            .clock = &clock,
            .messages = &messages,
            .windows = &windows,
            .notify = notify,
            .store = store,
            .threads = &threads,
            .ui = ui};
  }
};

}  // namespace pw
