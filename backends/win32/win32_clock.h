// Time on Windows: the tick count, Sleep, and the 1 ms timer resolution while polling.
#pragma once

#include <mutex>

#include "platform/clock.h"

namespace pw {

class Win32Clock : public Clock {
 public:
  // Raising and restoring the system timer resolution; timeBeginPeriod/timeEndPeriod by
  // default, replaceable so that the bracketing can be checked.
  using PeriodCall = unsigned (*)(unsigned milliseconds);
  Win32Clock();
  Win32Clock(PeriodCall beginPeriod, PeriodCall endPeriod);

  DWORD GetTickCount() override;
  void Sleep(DWORD dwMilliseconds) override;
  // Only the outermost bracket changes the resolution; an end without a begin does nothing.
  void BeginFinePacing() override;
  void EndFinePacing() override;

 private:
  PeriodCall FBeginPeriod;
  PeriodCall FEndPeriod;
  std::mutex FMutex;
  int FDepth = 0;
};

// What became of the request that Windows keep this process's timer resolution while its
// windows are hidden (Windows 11 otherwise lets a hidden process's Sleep(10) last 15.6 ms).
enum class TimerThrottling {
  Unavailable,  // the system has no SetProcessInformation (before Windows 8)
  Refused,      // it has, but does not know this kind of throttling (before Windows 11)
  OptedOut,
};
TimerThrottling OptOutOfTimerResolutionThrottling();

}  // namespace pw
