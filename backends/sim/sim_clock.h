// A clock whose tick count a test sets and whose Sleep a test steps: in the stepped mode every
// Sleep waits until the test releases it, so a test moves a worker cycle by cycle and knows
// where it is. In the free-running mode (the default) Sleep only yields.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
  // A Sleep that input may end early (the sim joystick's doorbell): counted, stepped and
  // remembered as a Sleep, but it also returns, with true, as soon as `ended` is true.
  // `ended` is asked under the clock's lock, on entry and after every Notify; a pause the
  // test releases asks it once more, so that what it takes is taken by every return.
  // INFINITE parks: no release and no free-running ends it, only `ended`.
  template <class Ended>
  bool SleepUnless(DWORD dwMilliseconds, Ended ended);
  // Lets the pauses above ask again.
  void Notify();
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
  // Waits until the worker is held in a pause: a stepped one that no release has let go yet,
  // or a parked one. A pause that input ends at once is never seen held.
  bool WaitUntilPaused();
  // Waits until EndFinePacing has been called n times in all.
  bool WaitForFinePacingEnds(std::uint64_t n);

  std::uint64_t Sleeps() const;
  std::uint64_t SleepsReturned() const;
  // Pauses that SleepUnless ended before the test released them.
  std::uint64_t SleepsEndedEarly() const;
  DWORD LastSleep() const;
  // Whether a pause is parked now: a SleepUnless of INFINITE that `ended` has not ended.
  bool Parked() const;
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
  std::uint64_t FEndedEarly = 0;
  int FParked = 0;
  DWORD FLastSleep = 0;
  std::uint64_t FBegins = 0;
  std::uint64_t FEnds = 0;
};

template <class Ended>
bool SimClock::SleepUnless(DWORD dwMilliseconds, Ended ended) {
  std::unique_lock<std::mutex> lock(FMutex);
  ++FEntered;
  FLastSleep = dwMilliseconds;
  bool early = ended();
  const bool parks = dwMilliseconds == INFINITE && !early;
  if (parks) ++FParked;
  FCond.notify_all();
  if (parks) {
    FCond.wait(lock, [&] {
      early = ended();
      return early;
    });
    --FParked;
  } else if (FStepped && !early) {
    FCond.wait(lock, [&] { return !FStepped || FPermits > 0 || (early = ended()); });
    if (FStepped && !early) {
      --FPermits;
      ended();  // input that came with the end of the pause is taken with it
    }
  }
  if (early) ++FEndedEarly;
  ++FReturned;
  const bool freeRunning = !FStepped;
  lock.unlock();
  FCond.notify_all();
  if (freeRunning) std::this_thread::yield();
  return early;
}

}  // namespace pw
