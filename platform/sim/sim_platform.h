// Every sim piece in one place, and the Platform that points at them. The notification area,
// the key store and the UI backend are left to the test: set notify, store and ui before
// calling platform().
#pragma once

#include "platform/platform.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_joystick.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_messages.h"
#include "platform/sim/sim_threads.h"
#include "platform/sim/sim_window_manager.h"

namespace pw {

struct SimPlatform {
  SimJoysticks joysticks;
  SimKeyboard keyboard;
  SimClock clock;
  SimMessages messages;
  SimWindowManager windows;
  SimThreads threads;
  NotifyArea* notify = nullptr;
  KeyStore* store = nullptr;
  UiBackend* ui = nullptr;

  Platform platform() {
    Platform p;
    p.joysticks = &joysticks;
    p.keyboard = &keyboard;
    p.clock = &clock;
    p.messages = &messages;
    p.windows = &windows;
    p.notify = notify;
    p.store = store;
    p.threads = &threads;
    p.ui = ui;
    return p;
  }
};

}  // namespace pw
