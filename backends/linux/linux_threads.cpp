#include "backends/linux/linux_threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pw {
namespace {

constexpr int kNice[] = {0, 10, 5, 0, -5, -10, -15};  // by TThreadPriority

}  // namespace

ThreadScheduler::Token LinuxThreadScheduler::CurrentThread() {
  return static_cast<Token>(gettid());
}

void LinuxThreadScheduler::SetPriority(Token thread, TThreadPriority priority) {
  const auto tid = static_cast<pid_t>(thread);
  sched_param param{};
  if (priority == TThreadPriority::tpIdle) {
    sched_setscheduler(tid, SCHED_IDLE, &param);
    return;
  }
  // The nice value first: when it is refused, nothing has changed.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[static_cast<int>(priority)]) != 0)
    return;
  if (sched_getscheduler(tid) != SCHED_OTHER) sched_setscheduler(tid, SCHED_OTHER, &param);
}

}  // namespace pw
