// The platform's operations, chosen once at start and handed to the objects that need them.
#pragma once

namespace pw {

class JoystickDriver;
class KeyboardDriver;
class Clock;
class MessagePump;
class WindowManager;
class NotifyArea;
class KeyStore;
class ThreadScheduler;
class UiBackend;

struct Platform {
  JoystickDriver* joysticks = nullptr;
  KeyboardDriver* keyboard = nullptr;
  Clock* clock = nullptr;
  MessagePump* messages = nullptr;
  WindowManager* windows = nullptr;
  NotifyArea* notify = nullptr;
  KeyStore* store = nullptr;
  ThreadScheduler* threads = nullptr;
  UiBackend* ui = nullptr;
};

}  // namespace pw
