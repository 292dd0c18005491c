// Time on Linux: the monotonic clock in milliseconds and nanosleep.
#pragma once

#include "platform/clock.h"

namespace pw {

// Sleeps at least ms, going on for what is left after each signal handler that interrupts
// it (nanosleep ends early with EINTR).
void SleepMilliseconds(DWORD ms);

class LinuxClock : public Clock {
 public:
  // CLOCK_MONOTONIC in milliseconds, wrapping at 32 bits as Windows' tick count does.
  DWORD GetTickCount() override;
  // Sleeps at least dwMilliseconds, also when signals interrupt it; 0 yields.
  void Sleep(DWORD dwMilliseconds) override;
  // Linux timers are fine already, so the pacing brackets stay empty.
};

}  // namespace pw
