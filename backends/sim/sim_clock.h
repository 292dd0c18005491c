// A clock whose tick count a test sets and whose Sleep a test steps: in the stepped mode every
// Sleep waits until the test releases it, so a test moves a worker cycle by cycle and knows
// where it is. In the free-running mode (the default) Sleep only yields.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/wintypes.h"

namespace pw {

class SimClock : public Clock {
 public:
  // How long the waits below wait before they give up and report false: a test that fails
  // must not hang.
  static constexpr std::chrono::seconds kGiveUp{20};

  DWORD GetTickCount() override { return FTicks.load(std::memory_order_relaxed); }
  void SetTickCount(DWORD ticks) { FTicks.store(ticks, std::memory_order_relaxed); }
  void AdvanceTicks(DWORD ms) { FTicks.fetch_add(ms, std::memory_order_relaxed); }

  void Sleep(DWORD dwMilliseconds) override;
  void BeginFinePacing() override;
  void EndFinePacing() override;

  // Stepped: each Sleep blocks until a release lets it return. Free-running: every Sleep,
  // also one blocked now, returns at once.
  void SetStepped(bool stepped);
  // Lets n more Sleeps return.
  void Release(std::uint64_t n = 1);
  // Waits until n Sleeps in all have been entered (returned or not).
  bool WaitForSleeps(std::uint64_t n);
  // From a worker blocked in its Sleep: lets it run `cycles` more cycles and waits until it
  // is in the Sleep after the last of them.
  bool Step(std::uint64_t cycles = 1);
  // Waits until EndFinePacing has been called n times in all.
  bool WaitForFinePacingEnds(std::uint64_t n);

  std::uint64_t Sleeps() const;
  std::uint64_t SleepsReturned() const;
  DWORD LastSleep() const;
  std::uint64_t FinePacingBegins() const;
  std::uint64_t FinePacingEnds() const;
  int FinePacingDepth() const;

 private:
  template <class Pred>
  bool WaitLocked(std::unique_lock<std::mutex>& lock, Pred pred) {
    return FCond.wait_for(lock, kGiveUp, pred);
  }

  std::atomic<DWORD> FTicks{0};
  mutable std::mutex FMutex;
  std::condition_variable FCond;
  bool FStepped = false;
  std::uint64_t FPermits = 0;
  std::uint64_t FEntered = 0;
  std::uint64_t FReturned = 0;
  DWORD FLastSleep = 0;
  std::uint64_t FBegins = 0;
  std::uint64_t FEnds = 0;
};

}  // namespace pw
