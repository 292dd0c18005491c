// Thread priorities through SetThreadPriority; a thread is named by its id.
#pragma once

#include "platform/thread_scheduler.h"

namespace pw {

class Win32ThreadScheduler : public ThreadScheduler {
 public:
  Token CurrentThread() override;
  void SetPriority(Token thread, TThreadPriority priority) override;
};

// The Windows priority of each level: idle, -2, -1, 0, 1, 2, time-critical.
int Win32PriorityOf(TThreadPriority priority);

}  // namespace pw
