// LinuxThreadScheduler: the levels as scheduling policy and nice value of another thread,
// with full rights (as root) and without them (a child process that gave them up).
#include "backends/linux/linux_threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace pw {
namespace {

struct Observed {
  int policy;
  int nice;
};

Observed Observe(pid_t tid) {
  errno = 0;
  return {sched_getscheduler(tid), getpriority(PRIO_PROCESS, static_cast<id_t>(tid))};
}

// A thread that waits until released, so that another thread can set its priority.
class ParkedThread {
 public:
  ParkedThread() {
    std::promise<ThreadScheduler::Token> token;
    auto token_ready = token.get_future();
    FThread = std::thread([&token, this] {
      token.set_value(LinuxThreadScheduler().CurrentThread());
      FRelease.get_future().wait();
    });
    FToken = token_ready.get();
  }
  ~ParkedThread() {
    FRelease.set_value();
    FThread.join();
  }
  ThreadScheduler::Token Token() const { return FToken; }

 private:
  std::promise<void> FRelease;
  std::thread FThread;
  ThreadScheduler::Token FToken = 0;
};

bool MayRaisePriority() {
  ParkedThread probe;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(probe.Token()), -1) == 0;
}

TEST(LinuxThreadSchedulerTest, TheTokenIsTheKernelThreadId) {
  LinuxThreadScheduler scheduler;
  EXPECT_EQ(scheduler.CurrentThread(), static_cast<ThreadScheduler::Token>(gettid()));
  ParkedThread other;
  EXPECT_NE(other.Token(), scheduler.CurrentThread());
}

TEST(LinuxThreadSchedulerTest, EachLevelSetsPolicyAndNiceOfTheNamedThread) {
  if (!MayRaisePriority()) GTEST_SKIP() << "this process may not raise priorities";
  const struct {
    TThreadPriority level;
    int policy;
    int nice;
  } cases[] = {
      {TThreadPriority::tpLowest, SCHED_OTHER, 10},
      {TThreadPriority::tpLower, SCHED_OTHER, 5},
      {TThreadPriority::tpNormal, SCHED_OTHER, 0},
      {TThreadPriority::tpHigher, SCHED_OTHER, -5},
      {TThreadPriority::tpHighest, SCHED_OTHER, -10},
      {TThreadPriority::tpTimeCritical, SCHED_OTHER, -15},
  };
  LinuxThreadScheduler scheduler;
  // Started under nice(1), this thread is not at 0.
  const int ownNice = Observe(gettid()).nice;
  ParkedThread worker;
  const auto tid = static_cast<pid_t>(worker.Token());
  for (const auto& c : cases) {
    // From idle each time, so that leaving SCHED_IDLE is covered too.
    scheduler.SetPriority(worker.Token(), TThreadPriority::tpIdle);
    ASSERT_EQ(Observe(tid).policy, SCHED_IDLE);
    scheduler.SetPriority(worker.Token(), c.level);
    const Observed seen = Observe(tid);
    EXPECT_EQ(seen.policy, c.policy) << "level " << static_cast<int>(c.level);
    EXPECT_EQ(seen.nice, c.nice) << "level " << static_cast<int>(c.level);
  }
  EXPECT_EQ(Observe(gettid()).nice, ownNice) << "only the named thread changes";
}

// In a child that has given up every right to raise priorities: a level it may not take
// leaves the thread as it was, one it may take is taken.
TEST(LinuxThreadSchedulerTest, ALevelTheUserMayNotTakeLeavesTheThreadAsItWas) {
  // The child starts from nice 0, which a process started under nice(1) may not go back to.
  if (Observe(gettid()).nice != 0 && !MayRaisePriority())
    GTEST_SKIP() << "started at a nice this process may not leave";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setpriority(PRIO_PROCESS, 0, 0) != 0) _exit(4);
    rlimit no_raise{0, 0};
    setrlimit(RLIMIT_NICE, &no_raise);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    LinuxThreadScheduler scheduler;
    const auto self = scheduler.CurrentThread();
    Observed seen[4];
    scheduler.SetPriority(self, TThreadPriority::tpHigher);
    seen[0] = Observe(gettid());
    scheduler.SetPriority(self, TThreadPriority::tpLower);
    seen[1] = Observe(gettid());
    scheduler.SetPriority(self, TThreadPriority::tpNormal);
    seen[2] = Observe(gettid());
    scheduler.SetPriority(self, TThreadPriority::tpIdle);
    seen[3] = Observe(gettid());
    _exit(write(pipe_fds[1], seen, sizeof seen) == sizeof seen ? 0 : 3);
  }
  close(pipe_fds[1]);
  Observed seen[4]{};
  const ssize_t got = read(pipe_fds[0], seen, sizeof seen);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof seen));
  EXPECT_EQ(seen[0].nice, 0) << "tpHigher was refused";
  EXPECT_EQ(seen[1].nice, 5) << "tpLower is allowed";
  EXPECT_EQ(seen[2].nice, 5) << "back to normal is a raise, refused";
  EXPECT_EQ(seen[3].policy, SCHED_IDLE) << "tpIdle is allowed";
}

}  // namespace
}  // namespace pw
