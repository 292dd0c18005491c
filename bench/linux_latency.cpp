// The Linux latency harness: an SDL virtual kit, the polling worker, the key-string sender
// and the XTest sink, as the program wires them. It prints, for many hits struck at random
// phases of the polling cycle, the time from the button change to the keystroke's
// injection (p50, p99), and the measured cycle period against ThreadIntensity.
//
//   tests/linux/app/with-xvfb.sh -- build/linux/bench/padwise_linux_latency [HITS]
//
// It types into its X server, so it runs only where with-xvfb.sh says the display is a
// private one. Figures, not a test: nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backends/linux/linux_clock.h"
#include "backends/linux/linux_joystick.h"
#include "backends/linux/linux_keyboard.h"
#include "backends/linux/linux_layout.h"
#include "backends/linux/linux_messages.h"
#include "backends/linux/linux_threads.h"
#include "backends/linux/linux_virtual_kit.h"
#include "components/Jstick.h"
#include "components/Sendkeys.h"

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
  pw::LinuxJoystickDriver FDriver;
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

Result Run(int intensity, int hits, TimedJoysticks& joysticks, pw::LinuxKeyboardDriver& keyboard,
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

}  // namespace

int main(int argc, char** argv) {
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
  pw::LinuxKeyboardDriver keyboard(pw::XkbLayout::FromX11(display != nullptr ? display : "", &why),
                                   std::move(owned), pw::KeySinkKind::XTest, "");

  std::printf("Button change to keystroke injection (XTest), %d hits at random phases\n", hits);
  std::printf("%16s %10s %10s %10s %14s %14s %8s\n", "ThreadIntensity", "p50 ms", "p99 ms",
              "max ms", "period p50 ms", "period mean ms", "ratio");
  for (int intensity : {1, 5, 10, 20}) {
    const Result r = Run(intensity, hits, joysticks, keyboard, sink, kit);
    double mean = 0;
    for (double p : r.periods) mean += p;
    if (!r.periods.empty()) mean /= static_cast<double>(r.periods.size());
    std::printf("%16d %10.2f %10.2f %10.2f %14.2f %14.2f %8.3f", intensity,
                Percentile(r.latencies, 0.50), Percentile(r.latencies, 0.99),
                Percentile(r.latencies, 1.0), Percentile(r.periods, 0.50), mean, mean / intensity);
    if (r.missed > 0) std::printf("  (%d hits typed nothing within 2 s)", r.missed);
    std::printf("\n");
  }
  return 0;
}
