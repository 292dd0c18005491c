/*
 * Counts a worker's pauses as they start and end, so that a test on another thread can wait for an
 * exact point. Worker and test share one mutex and one condition variable, and since waiters with
 * different conditions sleep on it, changes wake all of them. In stepped mode a pause uses up one
 * permit.
 */
#include "backends/sim/sim_clock.h"

#include <thread>

namespace pw {

void SimClock::Sleep(DWORD dwMilliseconds) {
  std::unique_lock<std::mutex> lock(FMutex);
  ++FEntered;
  FLastSleep = dwMilliseconds;
  FCond.notify_all();
  if (FStepped) {
    // No give-up here: only the test decides when the worker goes on.
    FCond.wait(lock, [this] { return !FStepped || FPermits > 0; });
    // A pause ended by the switch to free-running takes no permit: SetStepped has set the count to
    // 0, and taking one would wrap it.
    if (FStepped) --FPermits;
  }
  ++FReturned;
  const bool freeRunning = !FStepped;
  lock.unlock();
  FCond.notify_all();
  if (freeRunning) std::this_thread::yield();
}

void SimClock::Notify() {
  // Taken and dropped, so that a pause between asking and waiting cannot miss it.
  { std::lock_guard<std::mutex> lock(FMutex); }
  FCond.notify_all();
}

void SimClock::BeginFinePacing() {
  std::lock_guard<std::mutex> lock(FMutex);
  ++FBegins;
  FCond.notify_all();
}

void SimClock::EndFinePacing() {
  std::lock_guard<std::mutex> lock(FMutex);
  ++FEnds;
  FCond.notify_all();
}

void SimClock::SetStepped(bool stepped) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStepped = stepped;
    // Unused permits are dropped, so a new stepped phase holds its first pause.
    FPermits = 0;
  }
  FCond.notify_all();
}

void SimClock::Release(std::uint64_t n) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FPermits += n;
  }
  FCond.notify_all();
}

bool SimClock::WaitForSleeps(std::uint64_t n) {
  std::unique_lock<std::mutex> lock(FMutex);
  return WaitLocked(lock, [&] { return FEntered >= n; });
}

bool SimClock::Step(std::uint64_t cycles) {
  std::unique_lock<std::mutex> lock(FMutex);
  // With the worker in its 5th pause, Step(3) aims at 8: the permits end pauses 5, 6 and 7.
  const std::uint64_t target = FEntered + cycles;
  FPermits += cycles;
  FCond.notify_all();
  return WaitLocked(lock, [&] { return FEntered >= target; });
}

bool SimClock::WaitUntilPaused() {
  std::unique_lock<std::mutex> lock(FMutex);
  // A permit still unused means that a stepped pause is about to return, so only a parked one
  // counts then.
  return WaitLocked(lock, [&] { return FEntered > FReturned && (FParked > 0 || FPermits == 0); });
}

bool SimClock::WaitForFinePacingEnds(std::uint64_t n) {
  std::unique_lock<std::mutex> lock(FMutex);
  return WaitLocked(lock, [&] { return FEnds >= n; });
}

std::uint64_t SimClock::Sleeps() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEntered;
}

std::uint64_t SimClock::SleepsReturned() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FReturned;
}

std::uint64_t SimClock::SleepsEndedEarly() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEndedEarly;
}

DWORD SimClock::LastSleep() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FLastSleep;
}

bool SimClock::Parked() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FParked > 0;
}

std::uint64_t SimClock::FinePacingBegins() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBegins;
}

std::uint64_t SimClock::FinePacingEnds() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEnds;
}

int SimClock::FinePacingDepth() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return static_cast<int>(FBegins - FEnds);
}

}  // namespace pw
