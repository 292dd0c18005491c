// The Windows latency harness's program: the polling worker on winmm, with the plain pause or
// with the wait on the kit's raw input, and the key-string sender, as padwise.exe wires them;
// a press of pad 1 types "a" into whatever window has the focus. bench/windows-latency.sh
// runs it under Wine in the test machine against the uhid kit, with the probe's key sink as
// the focused window, and reads the times there.
//
//   padwise_windows_latency.exe plain|wait [THREAD_INTENSITY]
//
// Prints "ready" once the worker polls joystick 1, then "reads N" (position reads so far)
// for every line on stdin, and ends at "quit" or at the end of its input. Figures, not a
// test: nothing here passes or fails.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "backends/win32/win32_clock.h"
#include "backends/win32/win32_joystick.h"
#include "backends/win32/win32_keyboard.h"
#include "backends/win32/win32_messages.h"
#include "backends/win32/win32_threads.h"
#include "backends/win32/win32_window_manager.h"
#include "components/Jstick.h"
#include "components/Sendkeys.h"
#include "platform/platform.h"

namespace {

// winmm's joysticks, with or without the wait, and a count of the reads.
class Joysticks : public pw::JoystickDriver {
 public:
  explicit Joysticks(bool waits) : FWaits(waits) {}
  pw::MMRESULT joyGetPosEx(pw::UINT id, pw::JOYINFOEX* info) override {
    FReads.fetch_add(1, std::memory_order_relaxed);
    return FDriver.joyGetPosEx(id, info);
  }
  pw::MMRESULT joyGetDevCapsA(pw::UINT id, pw::JOYCAPSA* caps, pw::UINT size) override {
    return FDriver.joyGetDevCapsA(id, caps, size);
  }
  std::shared_ptr<pw::InputWait> MakeInputWait() override {
    return FWaits ? FDriver.MakeInputWait() : nullptr;
  }
  unsigned long long Reads() const { return FReads.load(std::memory_order_relaxed); }

 private:
  pw::Win32JoystickDriver FDriver;
  const bool FWaits;
  std::atomic<unsigned long long> FReads{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "wait") != 0)) {
    std::fprintf(stderr, "usage: padwise_windows_latency plain|wait [THREAD_INTENSITY]\n");
    return 2;
  }
  const int intensity = argc > 2 ? std::atoi(argv[2]) : 10;
  pw::OptOutOfTimerResolutionThrottling();
  Joysticks joysticks(std::strcmp(argv[1], "wait") == 0);
  pw::Win32KeyboardDriver keyboard;
  pw::Win32Clock clock;
  pw::Win32MessagePump messages;
  pw::Win32WindowManager windows;
  pw::Win32ThreadScheduler threads;
  const pw::Platform platform{.joysticks = &joysticks,
                              .keyboard = &keyboard,
                              .clock = &clock,
                              .messages = &messages,
                              .windows = &windows,
                              .threads = &threads};

  pw::TSendkeys sender(nullptr, platform);
  pw::TJstick stick(nullptr, platform);
  stick.SetJoystickID(1);
  stick.SetThreadIntensity(intensity);
  stick.OnButton = [&](pw::TObject*, std::int32_t id, bool down) {
    if (down && id == 1) sender.SendKeys("a");
  };
  stick.SetEnablePolling(true);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    std::printf("reads %llu\n", joysticks.Reads());
    std::fflush(stdout);
  }
  stick.SetEnablePolling(false);
  return 0;
}
