// Time as the polling worker and the sender see it.
#pragma once

#include "platform/wintypes.h"

namespace pw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since system start, 32-bit, wrapping.
  virtual DWORD GetTickCount() = 0;
  // Pause the calling thread; 0 only yields the rest of its time slice.
  virtual void Sleep(DWORD dwMilliseconds) = 0;
  // Bracket a time of fine pacing (the polling worker's life): where the system's timer is
  // coarse (Windows' 15.6 ms tick), it is raised to 1 ms in between. Calls nest.
  virtual void BeginFinePacing() {}
  virtual void EndFinePacing() {}
};

}  // namespace pw
