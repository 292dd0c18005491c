// The Linux latency harness: an SDL virtual kit, the polling worker, the key-string sender
// and the XTest sink, as the program wires them. It prints, for many hits struck at random
// phases of the polling cycle, the time from the button change to the keystroke's
// injection (p50, p99), and the measured cycle period against ThreadIntensity.
//
//   tests/linux/app/with-xvfb.sh -- build/linux/bench/padwise_linux_latency [HITS]
//
// It types into its X server, so it runs only where with-xvfb.sh says the display is a
// private one. Figures, not a test: nothing here passes or fails.
//
//   tests/vm/run-in-vm.sh -- build/linux/bench/padwise_linux_latency --kernel [HITS]
//
// --kernel: inside the test machine, with a uinput kit and the uinput keyboard: the time
// from the kernel's timestamp of the kit's event (read back through an evdev reader of the
// kit) to the kernel's timestamp of the keyboard's key press.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/Jstick.h"
#include "components/Sendkeys.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_joystick.h"
#include "platform/linux/linux_keyboard.h"
#include "platform/linux/linux_layout.h"
#include "platform/linux/linux_messages.h"
#include "platform/linux/linux_threads.h"
#include "uinput_devices.h"
#include "virtual_kit.h"

namespace {

using Clock = std::chrono::steady_clock;
using pw::DWORD;
using pw::JOYCAPSA;
using pw::JOYINFOEX;
using pw::MMRESULT;
using pw::UINT;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// The joystick driver, with the time of every position read: the worker's cycle.
class TimedJoysticks : public pw::JoystickDriver {
 public:
  MMRESULT joyGetPosEx(UINT id, JOYINFOEX* info) override {
    const MMRESULT result = FDriver.joyGetPosEx(id, info);
    std::lock_guard lock(FMutex);
    FReads.push_back(Clock::now());
    return result;
  }
  MMRESULT joyGetDevCapsA(UINT id, JOYCAPSA* caps, UINT size) override {
    return FDriver.joyGetDevCapsA(id, caps, size);
  }
  std::vector<Clock::time_point> TakeReads() {
    std::lock_guard lock(FMutex);
    return std::exchange(FReads, {});
  }

 private:
  pw::SdlJoystickDriver FDriver;
  std::mutex FMutex;
  std::vector<Clock::time_point> FReads;
};

// The XTest sink, with the time each key press was handed to the X server.
class TimedSink : public pw::KeySink {
 public:
  explicit TimedSink(std::unique_ptr<pw::KeySink> inner) : FInner(std::move(inner)) {}
  void Key(unsigned code, bool down) override {
    FInner->Key(code, down);
    if (!down) return;
    std::lock_guard lock(FMutex);
    FLastPress = Clock::now();
    ++FPresses;
    FChanged.notify_all();
  }
  // Waits for the press after the first `seen` ones; its time.
  bool WaitPress(unsigned seen, Clock::time_point& at) {
    std::unique_lock lock(FMutex);
    if (!FChanged.wait_for(lock, std::chrono::seconds(2), [&] { return FPresses > seen; }))
      return false;
    at = FLastPress;
    return true;
  }
  unsigned Presses() {
    std::lock_guard lock(FMutex);
    return FPresses;
  }

 private:
  std::unique_ptr<pw::KeySink> FInner;
  std::mutex FMutex;
  std::condition_variable FChanged;
  Clock::time_point FLastPress;
  unsigned FPresses = 0;
};

// Waits until the worker has reported the kit's button up again.
class Releases {
 public:
  void Seen() {
    std::lock_guard lock(FMutex);
    ++FCount;
    FChanged.notify_all();
  }
  bool WaitBeyond(unsigned seen) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::seconds(2), [&] { return FCount > seen; });
  }
  unsigned Count() {
    std::lock_guard lock(FMutex);
    return FCount;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  unsigned FCount = 0;
};

struct Result {
  std::vector<double> latencies;
  std::vector<double> periods;
  int missed = 0;
};

Result Run(int intensity, int hits, TimedJoysticks& joysticks, pw::LinuxKeyboard& keyboard,
           TimedSink& sink, pw::test::VirtualKit& kit) {
  pw::LinuxClock clock;
  pw::WorkerMessagePump messages;
  pw::LinuxThreadScheduler threads;
  pw::Platform platform;
  platform.joysticks = &joysticks;
  platform.keyboard = &keyboard;
  platform.clock = &clock;
  platform.messages = &messages;
  platform.threads = &threads;

  Releases releases;
  pw::TSendkeys sender(nullptr, platform);
  pw::TJstick stick(nullptr, platform);
  stick.SetJoystickID(1);
  stick.SetThreadIntensity(intensity);
  stick.OnButton = [&](pw::TObject*, std::int32_t, bool down) {
    if (down)
      sender.SendKeys("a");
    else
      releases.Seen();
  };
  stick.SetEnablePolling(true);

  Result result;
  std::mt19937 random(12345u + static_cast<unsigned>(intensity));
  // A random wait of up to two cycles puts each hit at a random phase of the cycle.
  std::uniform_int_distribution<int> phase(0, 2000 * std::max(intensity, 1));
  joysticks.TakeReads();
  for (int i = 0; i < hits; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
    const unsigned presses = sink.Presses();
    const unsigned released = releases.Count();
    const Clock::time_point struck = Clock::now();
    kit.Set(1, true);
    Clock::time_point typed;
    if (sink.WaitPress(presses, typed))
      result.latencies.push_back(Ms(typed - struck));
    else
      ++result.missed;
    kit.Set(1, false);
    releases.WaitBeyond(released);
  }
  stick.SetEnablePolling(false);
  const std::vector<Clock::time_point> reads = joysticks.TakeReads();
  for (std::size_t i = 1; i < reads.size(); ++i)
    result.periods.push_back(Ms(reads[i] - reads[i - 1]));
  return result;
}

// The next key press (or any key event when press is false) of reader within 2 s.
std::optional<input_event> NextKey(pw::vm::EventReader& reader, bool press) {
  for (;;) {
    const auto event = reader.Next(std::chrono::seconds(2));
    if (!event) return std::nullopt;
    if (event->type == EV_KEY && (!press || event->value == 1)) return event;
  }
}

Result RunKernel(int intensity, int hits, TimedJoysticks& joysticks, pw::LinuxKeyboard& keyboard,
                 pw::vm::UinputDevice& kit, pw::vm::EventReader& kitEvents,
                 pw::vm::EventReader& typed) {
  pw::LinuxClock clock;
  pw::WorkerMessagePump messages;
  pw::LinuxThreadScheduler threads;
  pw::Platform platform;
  platform.joysticks = &joysticks;
  platform.keyboard = &keyboard;
  platform.clock = &clock;
  platform.messages = &messages;
  platform.threads = &threads;

  Releases releases;
  pw::TSendkeys sender(nullptr, platform);
  pw::TJstick stick(nullptr, platform);
  stick.SetJoystickID(1);
  stick.SetThreadIntensity(intensity);
  stick.OnButton = [&](pw::TObject*, std::int32_t, bool down) {
    if (down)
      sender.SendKeys("a");
    else
      releases.Seen();
  };
  stick.SetEnablePolling(true);

  Result result;
  std::mt19937 random(12345u + static_cast<unsigned>(intensity));
  std::uniform_int_distribution<int> phase(0, 2000 * std::max(intensity, 1));
  joysticks.TakeReads();
  for (int i = 0; i < hits; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
    const unsigned released = releases.Count();
    kit.Set({1}, true);
    const auto struck = NextKey(kitEvents, false);
    const auto pressed = NextKey(typed, true);
    if (struck && pressed)
      result.latencies.push_back((pw::vm::Seconds(*pressed) - pw::vm::Seconds(*struck)) * 1000);
    else
      ++result.missed;
    NextKey(typed, false);  // the key's release
    kit.Set({1}, false);
    NextKey(kitEvents, false);
    releases.WaitBeyond(released);
  }
  stick.SetEnablePolling(false);
  const std::vector<Clock::time_point> reads = joysticks.TakeReads();
  for (std::size_t i = 1; i < reads.size(); ++i)
    result.periods.push_back(Ms(reads[i] - reads[i - 1]));
  return result;
}

void PrintHeader() {
  std::printf("%16s %10s %10s %10s %14s %14s %8s\n", "ThreadIntensity", "p50 ms", "p99 ms",
              "max ms", "period p50 ms", "period mean ms", "ratio");
}

void PrintRow(int intensity, const Result& r) {
  double mean = 0;
  for (double p : r.periods) mean += p;
  if (!r.periods.empty()) mean /= static_cast<double>(r.periods.size());
  std::printf("%16d %10.2f %10.2f %10.2f %14.2f %14.2f %8.3f", intensity,
              Percentile(r.latencies, 0.50), Percentile(r.latencies, 0.99),
              Percentile(r.latencies, 1.0), Percentile(r.periods, 0.50), mean, mean / intensity);
  if (r.missed > 0) std::printf("  (%d hits typed nothing within 2 s)", r.missed);
  std::printf("\n");
}

// The kit and the keyboard as kernel devices; only inside the test machine, where the
// keyboard types into nothing.
int MainKernel(int hits) {
  const char* machine = std::getenv("PADWISE_TEST_MACHINE");
  if (machine == nullptr || std::string(machine) != "1") {
    std::fprintf(stderr,
                 "--kernel types on a real virtual keyboard: run it inside the test machine, "
                 "tests/vm/run-in-vm.sh.\n");
    return 1;
  }
  pw::vm::UinputDevice kit(pw::vm::DeviceKind::Kit);
  const std::string kitNode = kit.Node();
  if (!kit.Ready() || kitNode.empty()) {
    std::fprintf(stderr, "no uinput kit: %s\n", kit.Error().c_str());
    return 1;
  }
  pw::vm::EventReader kitEvents(kitNode);
  TimedJoysticks joysticks;
  std::string why;
  auto sink = pw::MakeUinputSink("/dev/uinput", &why);
  if (!sink || !kitEvents.Ready()) {
    std::fprintf(stderr, "%s\n", sink ? kitEvents.Error().c_str() : why.c_str());
    return 1;
  }
  pw::LinuxKeyboard keyboard(pw::XkbLayout::FromNames("us", nullptr, &why), std::move(sink),
                             pw::KeySinkKind::Uinput, "");
  const std::string typedNode =
      pw::vm::EventReader::FindByName(pw::vm::kPadwiseKeyboardName, std::chrono::seconds(10));
  pw::vm::EventReader typed(typedNode);
  if (!typed.Ready()) {
    std::fprintf(stderr, "cannot read the uinput keyboard: %s\n", typed.Error().c_str());
    return 1;
  }
  std::printf(
      "Kit event to uinput key press, kernel timestamps, %d hits at random phases (emulated "
      "machine: upper bounds)\n",
      hits);
  PrintHeader();
  for (int intensity : {1, 5, 10, 20})
    PrintRow(intensity, RunKernel(intensity, hits, joysticks, keyboard, kit, kitEvents, typed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--kernel")
    return MainKernel(argc > 2 ? std::max(1, std::atoi(argv[2])) : 200);
  const char* isPrivate = std::getenv("PADWISE_PRIVATE_DISPLAY");
  if (isPrivate == nullptr || std::string(isPrivate) != "1") {
    std::fprintf(stderr,
                 "This harness types into its display: run it through "
                 "tests/linux/app/with-xvfb.sh.\n");
    return 1;
  }
  const int hits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;

  pw::test::VirtualKit kit;
  if (!kit.Ready()) {
    std::fprintf(stderr, "SDL: cannot attach a virtual joystick: %s\n", kit.Error().c_str());
    return 1;
  }
  TimedJoysticks joysticks;
  std::string why;
  const char* display = std::getenv("DISPLAY");
  auto xtest = pw::MakeXTestSink(display != nullptr ? display : "", &why);
  if (!xtest) {
    std::fprintf(stderr, "XTest: %s\n", why.c_str());
    return 1;
  }
  auto owned = std::make_unique<TimedSink>(std::move(xtest));
  TimedSink& sink = *owned;
  pw::LinuxKeyboard keyboard(pw::XkbLayout::FromX11(display != nullptr ? display : "", &why),
                             std::move(owned), pw::KeySinkKind::XTest, "");

  std::printf("Button change to keystroke injection (XTest), %d hits at random phases\n", hits);
  PrintHeader();
  for (int intensity : {1, 5, 10, 20})
    PrintRow(intensity, Run(intensity, hits, joysticks, keyboard, sink, kit));
  return 0;
}
