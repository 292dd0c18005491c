// The Linux latency harness: an SDL virtual kit, the polling worker, the key-string sender
// and the XTest sink, as the program wires them. It prints, for many hits struck at random
// phases of the polling cycle, the time from the button change to the keystroke's
// injection (p50, p99), and the measured cycle period against ThreadIntensity; then the
// polling thread's CPU time, wakeups and cycles with an idle kit, and its cycles with a kit
// that floods. Each twice: with the plain pause, and with the pause that waits on the kit's
// doorbell (a FIFO the harness writes a byte to with every change, as a kit's input node
// would report it; SDL's virtual joysticks have no node), which after a quiet cycle has no
// time limit.
//
//   tests/linux/app/with-xvfb.sh -- build/linux/bench/padwise_linux_latency [HITS] [IDLE_S]
//
// HITS defaults to 400, IDLE_S (seconds of idle kit per row) to 60. It types into its X
// server, so it runs only where with-xvfb.sh says the display is a private one. Figures,
// not a test: nothing here passes or fails. --samples, before the other arguments (in
// either mode), adds every hit's latency after the tables, one line per row ("samples
// PAUSE INTENSITY MS..."), which bench/plot-latency.py draws.
//
//   tests/vm/run-in-vm.sh -- build/linux/bench/padwise_linux_latency --kernel [HITS] [QUICK]
//
// --kernel: inside the test machine, with a uinput kit and the uinput keyboard: the time
// from the kernel's timestamp of the kit's event (read back through an evdev reader of the
// kit) to the kernel's timestamp of the keyboard's key press, with the plain pause and with
// the wait on the kit's node; and how many of QUICK (1000) quick hits (press and release
// 1 ms apart) were typed. A cycle that takes a state the wait queued counts as a read.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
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
#include "backends/linux/linux_uinput_devices.h"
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

// The joystick driver, with the time of every position read (the worker's cycle) while
// timing is on, and the id of the thread that reads.
class TimedJoysticks : public pw::JoystickDriver {
 public:
  MMRESULT joyGetPosEx(UINT id, JOYINFOEX* info) override {
    const MMRESULT result = FDriver.joyGetPosEx(id, info);
    NoteRead();
    return result;
  }
  MMRESULT joyGetDevCapsA(UINT id, JOYCAPSA* caps, UINT size) override {
    return FDriver.joyGetDevCapsA(id, caps, size);
  }
  std::shared_ptr<pw::InputWait> MakeInputWait() override {
    return FWaits.load() ? std::make_shared<TimedWait>(*this, FDriver.MakeInputWait()) : nullptr;
  }
  // Off: the worker made next pauses plainly, even on a device with a node.
  void SetWaits(bool on) { FWaits.store(on); }
  void SetDoorbellPath(UINT id, const std::string& path) { FDriver.SetDoorbellPath(id, path); }

  void SetTiming(bool on) { FTiming.store(on); }
  std::vector<Clock::time_point> TakeReads() {
    std::lock_guard lock(FMutex);
    return std::exchange(FReads, {});
  }
  pid_t Reader() const { return FReader.load(std::memory_order_relaxed); }
  unsigned long long ReadCount() const { return FReadCount.load(std::memory_order_relaxed); }

 private:
  // The driver's wait, with each state taken counted as a read.
  class TimedWait : public pw::InputWait {
   public:
    TimedWait(TimedJoysticks& owner, std::shared_ptr<pw::InputWait> inner)
        : FOwner(owner), FInner(std::move(inner)) {}
    void Watch(UINT id) override { FInner->Watch(id); }
    bool TakeState(UINT id, JOYINFOEX* info) override {
      if (!FInner->TakeState(id, info)) return false;
      FOwner.NoteRead();
      return true;
    }
    bool NewestState(UINT id, JOYINFOEX* info) override {
      if (!FInner->NewestState(id, info)) return false;
      FOwner.NoteRead();
      return true;
    }
    Result Wait(UINT id, DWORD ms) override { return FInner->Wait(id, ms); }
    void Wake() override { FInner->Wake(); }
    bool CanWait(UINT id) override { return FInner->CanWait(id); }
    void Close() override { FInner->Close(); }

   private:
    TimedJoysticks& FOwner;
    std::shared_ptr<pw::InputWait> FInner;
  };

  void NoteRead() {
    thread_local const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    FReader.store(tid, std::memory_order_relaxed);
    FReadCount.fetch_add(1, std::memory_order_relaxed);
    if (!FTiming.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(FMutex);
    FReads.push_back(Clock::now());
  }

  pw::LinuxJoystickDriver FDriver;
  std::atomic<bool> FTiming{true};
  std::atomic<bool> FWaits{true};
  std::atomic<pid_t> FReader{0};
  std::atomic<unsigned long long> FReadCount{0};
  std::mutex FMutex;
  std::vector<Clock::time_point> FReads;
};

// The kit's doorbell: a FIFO that the driver waits on for joystick 1, and a byte written to
// it for every change of the kit.
class Doorbell {
 public:
  Doorbell() {
    char dir[] = "/tmp/padwise-latency-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    FDir = dir;
    FPath = FDir + "/bell";
    if (mkfifo(FPath.c_str(), 0600) == 0)
      FWriter = open(FPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~Doorbell() {
    if (FWriter >= 0) close(FWriter);
    unlink(FPath.c_str());
    rmdir(FDir.c_str());
  }
  bool Ready() const { return FWriter >= 0; }
  const std::string& Path() const { return FPath; }
  void Ring() {
    const char report = 'r';
    const ssize_t written = write(FWriter, &report, 1);
    (void)written;  // a full FIFO has a report waiting already
  }

 private:
  std::string FDir, FPath;
  int FWriter = -1;
};

// The kit as the worker sees it: a change, and, with a doorbell, its report.
struct Kit {
  pw::test::VirtualKit& pads;
  Doorbell* bell;
  void Set(int button, bool down) {
    pads.Set(button, down);
    if (bell != nullptr) bell->Ring();
  }
};

// CPU time and blocking waits of one thread of this process so far.
struct ThreadUse {
  double cpuMs = 0;
  unsigned long long wakeups = 0;
};

bool ReadThreadUse(pid_t tid, ThreadUse& use) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream schedstat(task + "/schedstat");
  unsigned long long runNs = 0;
  if (!(schedstat >> runNs)) return false;
  use.cpuMs = static_cast<double>(runNs) / 1e6;
  std::ifstream status(task + "/status");
  std::string key;
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:") {
      status >> use.wakeups;
      return true;
    }
  }
  return false;
}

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
           TimedSink& sink, Kit kit) {
  pw::LinuxClock clock;
  pw::WorkerMessagePump messages;
  pw::LinuxThreadScheduler threads;
  const pw::Platform platform{.joysticks = &joysticks,
                              .keyboard = &keyboard,
                              .clock = &clock,
                              .messages = &messages,
                              .threads = &threads};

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

// What the polling thread did over a while.
struct Use {
  double cpu = 0;      // per cent of a core
  double wakeups = 0;  // blocking waits per second
  double cycles = 0;   // reads per second
  double reports = 0;  // reports of the flood per second
};

// The polling thread for `seconds`, with an idle kit or, given one, a kit that floods: it
// flips button 16 (no channel) and reports it every `every`.
bool Watch(int intensity, int seconds, TimedJoysticks& joysticks, Kit* flood, Use& use,
           std::chrono::microseconds every = std::chrono::microseconds(1000)) {
  pw::LinuxClock clock;
  pw::WorkerMessagePump messages;
  pw::LinuxThreadScheduler threads;
  const pw::Platform platform{
      .joysticks = &joysticks, .clock = &clock, .messages = &messages, .threads = &threads};
  pw::TJstick stick(nullptr, platform);
  stick.SetJoystickID(1);
  stick.SetThreadIntensity(intensity);
  stick.OnButton = [](pw::TObject*, std::int32_t, bool) {};
  joysticks.SetTiming(false);
  stick.SetEnablePolling(true);
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> reports{0};
  std::thread flooder;
  if (flood != nullptr) {
    flooder = std::thread([&] {
      for (bool down = true; !stop.load(); down = !down) {
        flood->Set(16, down);
        reports.fetch_add(1);
        std::this_thread::sleep_for(every);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
  ThreadUse before, after;
  const pid_t worker = joysticks.Reader();
  const Clock::time_point from = Clock::now();
  const unsigned long long readsBefore = joysticks.ReadCount();
  const unsigned long long reportsBefore = reports.load();
  const bool read = ReadThreadUse(worker, before);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const bool readAgain = ReadThreadUse(worker, after);
  const double wall = Ms(Clock::now() - from);
  use.cycles = static_cast<double>(joysticks.ReadCount() - readsBefore) * 1000.0 / wall;
  use.reports = static_cast<double>(reports.load() - reportsBefore) * 1000.0 / wall;
  stop.store(true);
  if (flooder.joinable()) flooder.join();
  stick.SetEnablePolling(false);
  joysticks.SetTiming(true);
  if (!read || !readAgain) return false;
  use.cpu = 100.0 * (after.cpuMs - before.cpuMs) / wall;
  use.wakeups = static_cast<double>(after.wakeups - before.wakeups) * 1000.0 / wall;
  return true;
}

// For comparison: a thread that does nothing but wait intensity ms at a time, as cheaply as
// the system can, for `seconds`.
bool BareWaits(int intensity, int seconds, double& cpu, double& wakeups) {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    while (!stop.load()) poll(nullptr, 0, intensity);
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ThreadUse before, after;
  const Clock::time_point from = Clock::now();
  const bool read = ReadThreadUse(tid.load(), before);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const bool readAgain = ReadThreadUse(tid.load(), after);
  const double wall = Ms(Clock::now() - from);
  stop.store(true);
  waiter.join();
  if (!read || !readAgain) return false;
  cpu = 100.0 * (after.cpuMs - before.cpuMs) / wall;
  wakeups = static_cast<double>(after.wakeups - before.wakeups) * 1000.0 / wall;
  return true;
}

// --- the kernel mode ------------------------------------------------------------------------

// The next key press (or any key event when press is false) of reader within 2 s.
std::optional<input_event> NextKey(pw::vm::EventReader& reader, bool press) {
  for (;;) {
    const auto event = reader.Next(std::chrono::seconds(2));
    if (!event) return std::nullopt;
    if (event->type == EV_KEY && (!press || event->value == 1)) return event;
  }
}

// One row's latencies, for a plot: the lines that --samples adds.
struct Samples {
  const char* pause;
  int intensity;
  std::vector<double> latencies;
};

void PrintSamples(const std::vector<Samples>& rows) {
  if (rows.empty()) return;
  std::printf("\nEvery hit's latency in ms, in the order struck\n");
  for (const Samples& row : rows) {
    std::printf("samples %s %d", row.pause, row.intensity);
    for (double ms : row.latencies) std::printf(" %.4f", ms);
    std::printf("\n");
  }
  std::fflush(stdout);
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

struct KernelResult {
  Result timing;
  int quickTyped = 0;
  int quickSeen = 0;  // presses the worker saw
};

KernelResult RunKernel(int intensity, int hits, int quickHits, TimedJoysticks& joysticks,
                       pw::LinuxKeyboardDriver& keyboard, pw::vm::UinputDevice& kit,
                       pw::vm::EventReader& kitEvents, pw::vm::EventReader& typed) {
  pw::LinuxClock clock;
  pw::WorkerMessagePump messages;
  pw::LinuxThreadScheduler threads;
  const pw::Platform platform{.joysticks = &joysticks,
                              .keyboard = &keyboard,
                              .clock = &clock,
                              .messages = &messages,
                              .threads = &threads};

  Releases releases;
  pw::TSendkeys sender(nullptr, platform);
  pw::TJstick stick(nullptr, platform);
  stick.SetJoystickID(1);
  stick.SetThreadIntensity(intensity);
  std::atomic<int> downs{0};
  stick.OnButton = [&](pw::TObject*, std::int32_t, bool down) {
    if (down) {
      downs.fetch_add(1);
      sender.SendKeys("a");
    } else {
      releases.Seen();
    }
  };
  stick.SetEnablePolling(true);

  KernelResult out;
  Result& result = out.timing;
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
  const std::vector<Clock::time_point> reads = joysticks.TakeReads();
  for (std::size_t i = 1; i < reads.size(); ++i)
    result.periods.push_back(Ms(reads[i] - reads[i - 1]));

  // Quick hits: a press and its release 1 ms apart, then a quiet pause of the pad. Both
  // readers are drained after every hit: a kernel reader that falls behind loses events.
  auto drain = [&] {
    while (const auto event = typed.Next(std::chrono::milliseconds(0)))
      if (event->type == EV_KEY && event->value == 1) ++out.quickTyped;
    while (kitEvents.Next(std::chrono::milliseconds(0))) {
    }
  };
  const int downsBefore = downs.load();
  for (int i = 0; i < quickHits; ++i) {
    kit.Set({1}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kit.Set({1}, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * std::max(intensity, 1) + 5));
    drain();
  }
  stick.SetEnablePolling(false);
  out.quickSeen = downs.load() - downsBefore;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  drain();
  return out;
}

// The kit and the keyboard as kernel devices; only inside the test machine, where the
// keyboard types into nothing.
int MainKernel(int hits, int quickHits, bool samples) {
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
  pw::LinuxKeyboardDriver keyboard(pw::XkbLayout::FromNames("us", nullptr, &why), std::move(sink),
                                   pw::KeySinkKind::Uinput, "");
  const std::string typedNode =
      pw::vm::EventReader::FindByName(pw::vm::kPadwiseKeyboardName, std::chrono::seconds(10));
  pw::vm::EventReader typed(typedNode);
  if (!typed.Ready()) {
    std::fprintf(stderr, "cannot read the uinput keyboard: %s\n", typed.Error().c_str());
    return 1;
  }
  std::vector<Samples> rows;
  for (const bool waits : {false, true}) {
    joysticks.SetWaits(waits);
    std::printf(
        "\nKit event to uinput key press, kernel timestamps, %d hits at random phases, %s "
        "(emulated machine: upper bounds)\n",
        hits, waits ? "pause waits on the kit's node" : "plain pause");
    PrintHeader();
    for (int intensity : {1, 5, 10, 20}) {
      const KernelResult r =
          RunKernel(intensity, hits, quickHits, joysticks, keyboard, kit, kitEvents, typed);
      PrintRow(intensity, r.timing);
      std::printf("%16s quick hits (1 ms press): %d of %d seen, %d typed\n", "", r.quickSeen,
                  quickHits, r.quickTyped);
      if (samples) rows.push_back({waits ? "waiting" : "plain", intensity, r.timing.latencies});
    }
  }
  PrintSamples(rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool samples = argc > 1 && std::string(argv[1]) == "--samples";
  if (samples) {
    --argc;
    ++argv;
  }
  if (argc > 1 && std::string(argv[1]) == "--kernel")
    return MainKernel(argc > 2 ? std::max(1, std::atoi(argv[2])) : 200,
                      argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000, samples);
  const char* isPrivate = std::getenv("PADWISE_PRIVATE_DISPLAY");
  if (isPrivate == nullptr || std::string(isPrivate) != "1") {
    std::fprintf(stderr,
                 "This harness types into its display: run it through "
                 "tests/linux/app/with-xvfb.sh.\n");
    return 1;
  }
  const int hits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
  const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;

  pw::test::VirtualKit pads;
  if (!pads.Ready()) {
    std::fprintf(stderr, "SDL: cannot attach a virtual joystick: %s\n", pads.Error().c_str());
    return 1;
  }
  Doorbell bell;
  if (!bell.Ready()) {
    std::fprintf(stderr, "Cannot make the doorbell FIFO in /tmp.\n");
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

  struct Mode {
    const char* name;
    Doorbell* bell;
  };
  const Mode modes[] = {{"plain", nullptr}, {"waiting", &bell}};
  std::vector<Samples> rows;

  std::printf("Button change to keystroke injection (XTest), %d hits at random phases\n", hits);
  std::printf("%9s %16s %10s %10s %10s %14s %14s %8s\n", "pause", "ThreadIntensity", "p50 ms",
              "p99 ms", "max ms", "period p50 ms", "period mean ms", "ratio");
  for (const Mode& mode : modes) {
    joysticks.SetDoorbellPath(0, mode.bell != nullptr ? mode.bell->Path() : "");
    for (int intensity : {1, 5, 10, 20}) {
      const Result r = Run(intensity, hits, joysticks, keyboard, sink, Kit{pads, mode.bell});
      double mean = 0;
      for (double p : r.periods) mean += p;
      if (!r.periods.empty()) mean /= static_cast<double>(r.periods.size());
      std::printf("%9s %16d %10.3f %10.3f %10.3f %14.2f %14.2f %8.3f", mode.name, intensity,
                  Percentile(r.latencies, 0.50), Percentile(r.latencies, 0.99),
                  Percentile(r.latencies, 1.0), Percentile(r.periods, 0.50), mean,
                  mean / intensity);
      if (r.missed > 0) std::printf("  (%d hits typed nothing within 2 s)", r.missed);
      std::printf("\n");
      std::fflush(stdout);
      if (samples) rows.push_back({mode.name, intensity, r.latencies});
    }
  }
  PrintSamples(rows);

  std::printf("\nPolling thread with an idle kit, %d s per row\n", idleSeconds);
  std::printf("%9s %16s %14s %12s %12s\n", "pause", "ThreadIntensity", "CPU % of core", "wakeups/s",
              "cycles/s");
  for (const Mode& mode : modes) {
    joysticks.SetDoorbellPath(0, mode.bell != nullptr ? mode.bell->Path() : "");
    for (int intensity : {10, 1}) {
      Use use;
      if (!Watch(intensity, idleSeconds, joysticks, nullptr, use)) {
        std::printf("%9s %16d  (cannot read /proc/self/task/*/schedstat)\n", mode.name, intensity);
        continue;
      }
      std::printf("%9s %16d %14.4f %12.2f %12.2f\n", mode.name, intensity, use.cpu, use.wakeups,
                  use.cycles);
      std::fflush(stdout);
    }
  }
  // What the waits alone cost on this machine, whatever the thread does between them.
  for (int intensity : {10, 1}) {
    double cpu = 0, wakeups = 0;
    if (BareWaits(intensity, idleSeconds, cpu, wakeups))
      std::printf("%9s %16d %14.4f %12.2f\n", "poll only", intensity, cpu, wakeups);
  }

  constexpr int kFloodSeconds = 5;
  std::printf("\nA kit that keeps reporting (button 16 flipping), %d s per row\n", kFloodSeconds);
  std::printf("%9s %16s %12s %12s %14s\n", "pause", "ThreadIntensity", "reports/s", "cycles/s",
              "CPU % of core");
  for (const Mode& mode : modes) {
    joysticks.SetDoorbellPath(0, mode.bell != nullptr ? mode.bell->Path() : "");
    for (int every : {1000, 250}) {
      for (int intensity : {10, 1}) {
        Use use;
        Kit flood{pads, mode.bell};
        if (Watch(intensity, kFloodSeconds, joysticks, &flood, use,
                  std::chrono::microseconds(every)))
          std::printf("%9s %16d %12.1f %12.1f %14.3f\n", mode.name, intensity, use.reports,
                      use.cycles, use.cpu);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
