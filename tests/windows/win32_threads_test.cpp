// Thread priorities: each of the seven levels lands on its Windows priority, set from
// another thread, as the joystick component does with its worker.
#include "backends/win32/win32_threads.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/thread_scheduler.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw::test {
namespace {

TEST(ThreadScheduler, EveryLevelReachesTheThread) {
  Win32ThreadScheduler scheduler;
  std::promise<ThreadScheduler::Token> token;
  std::promise<void> release;
  std::thread worker([&] {
    token.set_value(scheduler.CurrentThread());
    release.get_future().wait();
  });
  const ThreadScheduler::Token id = token.get_future().get();
  HANDLE query = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
  ASSERT_NE(query, nullptr);

  const struct {
    TThreadPriority level;
    int windows;
  } cases[] = {
      {TThreadPriority::tpIdle, THREAD_PRIORITY_IDLE},
      {TThreadPriority::tpLowest, -2},
      {TThreadPriority::tpLower, -1},
      {TThreadPriority::tpNormal, 0},
      {TThreadPriority::tpHigher, 1},
      {TThreadPriority::tpHighest, 2},
      {TThreadPriority::tpTimeCritical, THREAD_PRIORITY_TIME_CRITICAL},
  };
  for (const auto& c : cases) {
    scheduler.SetPriority(id, c.level);
    EXPECT_EQ(::GetThreadPriority(query), c.windows) << static_cast<int>(c.level);
  }
  ::CloseHandle(query);
  release.set_value();
  worker.join();

  // The thread has gone: its old name is passed over silently.
  scheduler.SetPriority(id, TThreadPriority::tpHighest);
}

}  // namespace
}  // namespace pw::test
