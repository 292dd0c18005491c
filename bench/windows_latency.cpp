// The Windows latency harness's program: the polling worker on winmm, with the plain pause or
// with the wait on the kit's raw input, and the key-string sender, as padwise.exe wires them;
// a press of pad 1 types "a" into whatever window has the focus. bench/windows-latency.sh
// runs it under Wine in the test machine against the uhid kit, with the probe's key sink as
// the focused window, and reads the times there.
//
//   padwise_windows_latency.exe plain|wait [THREAD_INTENSITY [OPTION...]]
//
// The options try what padwise.exe does not do: worker=higher|highest|critical runs the
// worker at that priority, reader=critical the driver's thread (from its first report on),
// sendinput sends the keys with SendInput rather than keybd_event.
//
// Prints "ready" once the worker polls joystick 1, then "reads N" (position reads so far)
// for every line on stdin, and ends at "quit" or at the end of its input. "clear" forgets
// the stages' times; "stages" prints "stage N A B C D E F" for each press of pad 1 since,
// in microseconds of the system time (CLOCK_REALTIME under Wine), 0 where a stage was not
// seen: its WM_INPUT came to the driver's thread (A), its state was queued (B), the wait
// that ended before the cycle that took it returned (C), the cycle took it (D), keybd_event
// of its key down was called (E) and returned (F). Figures, not a test: nothing here passes
// or fails.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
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

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The system time in microseconds since 1970: under Wine the machine's CLOCK_REALTIME, on
// which the kit stamps its reports and the key sink its key downs.
long long Now() {
  ::FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10 - 11644473600000000ULL);
}

// The times of each press of pad 1 on its way from the report to the key down.
class Stages {
 public:
  enum Stage { Arrived, Queued, Woke, Taken, KeyCalled, KeyReturned, kCount };
  static constexpr std::size_t kPresses = 4096;

  // On the thread of that stage alone; every stage counts its own presses.
  void Stamp(Stage stage, long long at) {
    const std::size_t n = FCount[stage].load(kRelaxed);
    if (n >= kPresses) return;
    FTimes[n][stage].store(at, kRelaxed);
    FCount[stage].store(n + 1, std::memory_order_release);
  }
  void Clear() {
    for (auto& row : FTimes)
      for (auto& t : row) t.store(0, kRelaxed);
    for (auto& c : FCount) c.store(0, std::memory_order_release);
  }
  void Print() const {
    std::size_t n = 0;
    for (const auto& c : FCount) n = std::max(n, c.load(std::memory_order_acquire));
    for (std::size_t i = 0; i < n; ++i) {
      std::printf("stage %zu", i);
      for (const auto& t : FTimes[i]) std::printf(" %lld", t.load(kRelaxed));
      std::printf("\n");
    }
  }

 private:
  std::array<std::array<std::atomic<long long>, kCount>, kPresses> FTimes{};
  std::array<std::atomic<std::size_t>, kCount> FCount{};
};

bool Pressed(pw::DWORD before, pw::DWORD now) {
  return (now & 1) != 0 && (before & 1) == 0;
}

// The worker's wait, with the times it returned and took each press.
class TimedWait : public pw::InputWait {
 public:
  TimedWait(std::shared_ptr<pw::InputWait> wait, Stages& stages)
      : FWait(std::move(wait)), FStages(stages) {}
  void Watch(pw::UINT id) override { FWait->Watch(id); }
  bool TakeState(pw::UINT id, pw::JOYINFOEX* pji) override {
    return Took(FWait->TakeState(id, pji), *pji);
  }
  bool NewestState(pw::UINT id, pw::JOYINFOEX* pji) override {
    return Took(FWait->NewestState(id, pji), *pji);
  }
  Result Wait(pw::UINT id, pw::DWORD ms) override {
    const Result result = FWait->Wait(id, ms);
    FWoke = Now();
    return result;
  }
  void Wake() override { FWait->Wake(); }
  bool CanWait(pw::UINT id) override { return FWait->CanWait(id); }
  void Close() override { FWait->Close(); }

 private:
  bool Took(bool took, const pw::JOYINFOEX& state) {
    if (!took) return false;
    if (Pressed(FButtons, state.dwButtons)) {
      FStages.Stamp(Stages::Woke, FWoke);
      FStages.Stamp(Stages::Taken, Now());
    }
    FButtons = state.dwButtons;
    return true;
  }

  const std::shared_ptr<pw::InputWait> FWait;
  Stages& FStages;
  long long FWoke = 0;
  pw::DWORD FButtons = 0;
};

// The key sender's keyboard, with the times of each key down of "a".
class TimedKeyboard : public pw::Win32KeyboardDriver {
 public:
  TimedKeyboard(Stages& stages, bool sendInput) : FStages(stages), FSendInput(sendInput) {}
  void keybd_event(pw::BYTE vk, pw::BYTE scan, pw::DWORD flags, pw::ULONG_PTR extra) override {
    const bool down = vk == 'A' && (flags & KEYEVENTF_KEYUP) == 0;
    if (down) FStages.Stamp(Stages::KeyCalled, Now());
    if (FSendInput) {
      ::INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = vk;
      input.ki.wScan = scan;
      input.ki.dwFlags = flags;
      input.ki.dwExtraInfo = extra;
      ::SendInput(1, &input, sizeof input);
    } else {
      Win32KeyboardDriver::keybd_event(vk, scan, flags, extra);
    }
    if (down) FStages.Stamp(Stages::KeyReturned, Now());
  }

 private:
  Stages& FStages;
  const bool FSendInput;
};

// winmm's joysticks, with or without the wait, and a count of the reads.
class Joysticks : public pw::JoystickDriver {
 public:
  Joysticks(bool waits, Stages& stages, bool criticalReader) : FWaits(waits), FStages(stages) {
    // On the driver's thread alone.
    FDriver.ObserveReports([this, criticalReader](const pw::JOYINFOEX* state) {
      if (criticalReader && !FRaised) {
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        FRaised = true;
      }
      if (state == nullptr) {
        FArrived = Now();
        return;
      }
      if (Pressed(FButtons, state->dwButtons)) {
        FStages.Stamp(Stages::Arrived, FArrived);
        FStages.Stamp(Stages::Queued, Now());
      }
      FButtons = state->dwButtons;
    });
  }
  ~Joysticks() override { FDriver.ObserveReports({}); }
  pw::MMRESULT joyGetPosEx(pw::UINT id, pw::JOYINFOEX* info) override {
    FReads.fetch_add(1, std::memory_order_relaxed);
    return FDriver.joyGetPosEx(id, info);
  }
  pw::MMRESULT joyGetDevCapsA(pw::UINT id, pw::JOYCAPSA* caps, pw::UINT size) override {
    return FDriver.joyGetDevCapsA(id, caps, size);
  }
  std::shared_ptr<pw::InputWait> MakeInputWait() override {
    return FWaits ? std::make_shared<TimedWait>(FDriver.MakeInputWait(), FStages) : nullptr;
  }
  unsigned long long Reads() const { return FReads.load(std::memory_order_relaxed); }

 private:
  pw::Win32JoystickDriver FDriver;
  const bool FWaits;
  Stages& FStages;
  std::atomic<unsigned long long> FReads{0};
  long long FArrived = 0;
  bool FRaised = false;
  pw::DWORD FButtons = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "wait") != 0)) {
    std::fprintf(stderr, "usage: padwise_windows_latency plain|wait [THREAD_INTENSITY]\n");
    return 2;
  }
  const int intensity = argc > 2 ? std::atoi(argv[2]) : 10;
  pw::TThreadPriority priority = pw::TThreadPriority::tpNormal;
  bool criticalReader = false, sendInput = false;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "worker=higher") priority = pw::TThreadPriority::tpHigher;
    if (option == "worker=highest") priority = pw::TThreadPriority::tpHighest;
    if (option == "worker=critical") priority = pw::TThreadPriority::tpTimeCritical;
    if (option == "reader=critical") criticalReader = true;
    if (option == "sendinput") sendInput = true;
  }
  pw::OptOutOfTimerResolutionThrottling();
  static Stages stages;
  Joysticks joysticks(std::strcmp(argv[1], "wait") == 0, stages, criticalReader);
  TimedKeyboard keyboard(stages, sendInput);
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
  stick.SetThreadPriority(priority);
  stick.OnButton = [&](pw::TObject*, std::int32_t id, bool down) {
    if (down && id == 1) sender.SendKeys("a");
  };
  stick.SetEnablePolling(true);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
    if (line == "clear") stages.Clear();
    if (line == "stages") stages.Print();
    std::printf("reads %llu\n", joysticks.Reads());
    std::fflush(stdout);
  }
  stick.SetEnablePolling(false);
  return 0;
}
