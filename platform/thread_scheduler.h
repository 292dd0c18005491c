// Thread priorities of the platform.
#pragma once

#include <cstdint>

namespace pw {

enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

class ThreadScheduler {
 public:
  using Token = std::uintptr_t;

  virtual ~ThreadScheduler() = default;
  // Names the calling thread so that another thread can change its priority later.
  virtual Token CurrentThread() = 0;
  // A level the user may not take leaves the thread as it is, silently.
  virtual void SetPriority(Token thread, TThreadPriority priority) = 0;
};

}  // namespace pw
