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
};

}  // namespace pw
