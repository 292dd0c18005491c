// LinuxClock: the tick count is CLOCK_MONOTONIC in milliseconds, cut to 32 bits; Sleep
// lasts at least what was asked.
#include "backends/linux/linux_clock.h"

#include <gtest/gtest.h>

#include <ctime>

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

}  // namespace
}  // namespace pw
