// LinuxClock: the tick count is CLOCK_MONOTONIC in milliseconds, cut to 32 bits; Sleep
// lasts at least what was asked, also through signals.
#include "backends/linux/linux_clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace pw {
namespace {

std::uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

TEST(LinuxClockTest, TheTickCountIsTheMonotonicClockInMillisecondsWrappingAt32Bits) {
  LinuxClock clock;
  const std::uint64_t before = MonotonicMs();
  const DWORD tick = clock.GetTickCount();
  const std::uint64_t after = MonotonicMs();
  EXPECT_GE(tick, static_cast<DWORD>(before));
  EXPECT_LE(tick, static_cast<DWORD>(after));
}

TEST(LinuxClockTest, SleepLastsAtLeastTheTimeAsked) {
  LinuxClock clock;
  for (DWORD ms : {1u, 15u}) {
    const std::uint64_t start = MonotonicMs();
    clock.Sleep(ms);
    EXPECT_GE(MonotonicMs() - start, ms);
  }
  clock.Sleep(0);  // only yields
}

std::atomic<int> handled{0};

// Whether the thread waits in the kernel (state S in its stat line), as a sleep does.
bool Waiting(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end, 3, ") S") == 0;
}

TEST(LinuxClockTest, ASleepInterruptedBySignalsStillLastsTheTimeAsked) {
  struct sigaction action {};
  action.sa_handler = [](int) { handled.fetch_add(1); };
  sigemptyset(&action.sa_mask);  // no SA_RESTART: each signal ends nanosleep with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  LinuxClock clock;
  const std::function<void(DWORD)> sleeps[] = {SleepMilliseconds,
                                               [&clock](DWORD ms) { clock.Sleep(ms); }};
  for (const auto& sleep : sleeps) {
    constexpr DWORD kMs = 40;
    constexpr int kSignals = 5;
    handled = 0;
    std::atomic<bool> done{false};
    const pthread_t sleeper = pthread_self();
    const pid_t sleeper_tid = gettid();
    // Each signal once the sleeper is back asleep after the last one.
    std::thread pest([&] {
      for (int sent = 0; sent < kSignals && !done; ++sent) {
        while (!done && !Waiting(sleeper_tid)) sched_yield();
        if (done) break;
        pthread_kill(sleeper, SIGUSR1);
        while (!done && handled == sent) sched_yield();
      }
    });
    const std::uint64_t start = MonotonicMs();
    sleep(kMs);
    const std::uint64_t slept = MonotonicMs() - start;
    done = true;
    pest.join();
    EXPECT_GE(slept, kMs);
    EXPECT_EQ(handled, kSignals) << "signals that did not come during the sleep";
  }
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace pw
