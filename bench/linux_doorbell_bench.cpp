// The polling thread's processor time while a writer keeps the kit's doorbell full: an SDL
// virtual kit, its FIFO doorbell, the real driver, clock, threads and worker, and a thread
// that writes to the FIFO as fast as the pipe takes it (each write blocks until the worker
// reads). The kernel's own flood of a kit costs a few per cent of a core; a wait that reads
// until the FIFO is empty spins with the writer. Figures, not a test.
//
//   build/linux/bench/padwise_doorbell_bench [SECONDS] [RUNS]
//
// SECONDS (5) of flood per run, RUNS (3) runs; each prints the polling thread's processor
// time as a share of one core and what the writer wrote.
#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "backends/linux/linux_clock.h"
#include "backends/linux/linux_joystick.h"
#include "backends/linux/linux_threads.h"
#include "components/Jstick.h"

namespace {

using Clock = std::chrono::steady_clock;
using pw::JOYCAPSA;
using pw::JOYINFOEX;
using pw::MMRESULT;
using pw::UINT;

// Processor time of one thread of this process so far, in ms; negative when unreadable.
double ThreadCpuMs(pid_t tid) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long runNs = 0;
  if (!(schedstat >> runNs)) return -1;
  return static_cast<double>(runNs) / 1e6;
}

// The real driver, noting which thread reads: the worker's.
class NotingDriver : public pw::JoystickDriver {
 public:
  MMRESULT joyGetPosEx(UINT id, JOYINFOEX* info) override {
    FReader.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
    return FDriver.joyGetPosEx(id, info);
  }
  MMRESULT joyGetDevCapsA(UINT id, JOYCAPSA* caps, UINT size) override {
    return FDriver.joyGetDevCapsA(id, caps, size);
  }
  std::shared_ptr<pw::InputWait> MakeInputWait() override { return FDriver.MakeInputWait(); }
  void SetDoorbellPath(UINT id, const std::string& path) { FDriver.SetDoorbellPath(id, path); }
  pid_t Reader() const { return FReader.load(std::memory_order_relaxed); }

 private:
  pw::LinuxJoystickDriver FDriver;
  std::atomic<pid_t> FReader{0};
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  NotingDriver driver;
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 6, 16, 0);
  SDL_Joystick* kit = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (kit == nullptr) {
    std::fprintf(stderr, "no virtual kit: %s\n", SDL_GetError());
    return 1;
  }
  char dir[] = "/tmp/padwise-doorbell-bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string path = std::string(dir) + "/bell";
  if (mkfifo(path.c_str(), 0600) != 0) return 1;
  // Held open for reading too, so that the writer's open never waits and the worker's
  // reopen after a number change never sees the writer gone.
  const int keeper = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (keeper < 0 || writer < 0) return 1;
  driver.SetDoorbellPath(static_cast<UINT>(index), path);

  pw::LinuxClock clock;
  pw::LinuxThreadScheduler threads;
  pw::Platform platform;
  platform.joysticks = &driver;
  platform.clock = &clock;
  platform.threads = &threads;
  auto jstick = std::make_unique<pw::TJstick>(nullptr, platform);
  jstick->SetJoystickID(index + 1);
  jstick->SetEnablePolling(true);

  std::printf("doorbell flood, %d s per run, ThreadIntensity %d ms\n", seconds,
              jstick->ThreadIntensity());
  std::printf("%4s %20s %16s\n", "run", "polling thread", "written");
  for (int run = 1; run <= runs; ++run) {
    while (driver.Reader() == 0) std::this_thread::yield();
    const pid_t reader = driver.Reader();
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> written{0};
    std::thread flood([&] {
      static const char bytes[4096] = {};
      while (!stop.load(std::memory_order_relaxed)) {
        const ssize_t n = write(writer, bytes, sizeof bytes);
        if (n > 0) written.fetch_add(static_cast<unsigned long long>(n));
      }
    });
    const double before = ThreadCpuMs(reader);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = ThreadCpuMs(reader) - before;
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    stop.store(true);
    // The writer may be blocked on a full pipe: the worker's reads let it out.
    flood.join();
    if (before < 0 || used < 0) {
      std::printf("%4d %20s\n", run, "(cannot read schedstat)");
      continue;
    }
    std::printf("%4d %17.1f %% %11.1f MB/s\n", run, 100.0 * used / wall,
                static_cast<double>(written.load()) / wall / 1e3);
  }
  jstick.reset();
  close(writer);
  close(keeper);
  unlink(path.c_str());
  rmdir(dir);
  SDL_JoystickClose(kit);
  SDL_JoystickDetachVirtual(index);
  return 0;
}
