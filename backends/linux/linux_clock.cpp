/*
 * Derives tick counts from the monotonic clock and runs nonzero sleeps through one nanosleep loop.
 */
#include "backends/linux/linux_clock.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

namespace pw {

DWORD LinuxClock::GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                  static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
  return static_cast<DWORD>(ms);
}

void SleepMilliseconds(DWORD ms) {
  // 1500 ms becomes 1 s and 500000000 ns; the split keeps tv_nsec below the billion nanosleep
  // rejects.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An error other than EINTR ends the wait early.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void LinuxClock::Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0)
    sched_yield();
  else
    SleepMilliseconds(dwMilliseconds);
}

}  // namespace pw
