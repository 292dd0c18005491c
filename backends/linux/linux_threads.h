// Thread priorities on Linux: SCHED_IDLE for the lowest level, nice values for the rest.
#pragma once

#include "platform/thread_scheduler.h"

namespace pw {

// tpIdle is SCHED_IDLE; tpLowest to tpTimeCritical are nice 10, 5, 0, -5, -10 and -15
// under SCHED_OTHER. Real-time policies are not used: a polling loop that went wrong under
// SCHED_FIFO would starve the desktop. Lowering a nice value (tpHigher and up, or back to
// normal from below) needs CAP_SYS_NICE or RLIMIT_NICE; without them the thread keeps the
// priority it had.
class LinuxThreadScheduler : public ThreadScheduler {
 public:
  // The kernel thread id (gettid).
  Token CurrentThread() override;
  void SetPriority(Token thread, TThreadPriority priority) override;
};

}  // namespace pw
