// The polling worker's pause, decided by pure steps from what its cycle found, so that the
// rules (the limit, the fine timer, the burst) are tested as one table.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace pw {

// What the last cycle found and what the worker has to wait with.
struct PauseInput {
  std::int32_t intensity = 10;  // ThreadIntensity at that moment
  bool hasWait = false;         // the driver gave the worker an InputWait
  bool canWait = false;         // that wait can wait on the polled device now
  bool readOk = false;          // the cycle's read succeeded
  bool fired = false;           // the cycle fired an event (or a handler raised)
};

struct PausePlan {
  DWORD sleep = 0;      // the Sleep, where there is no wait or the wait is Unable
  bool wait = false;    // wait on the device, with:
  DWORD limit = 0;      // the wait's limit (INFINITE: none)
  bool coarse = false;  // the fine timer is given back around the wait
  bool operator==(const PausePlan&) const = default;
};

// A quiet cycle (its read succeeded and it fired nothing) waits without a limit: the next
// cycle, on the same device state and settings, would fire nothing either, and only a report
// or a setting's write (which wakes the wait) can change that. Any other cycle waits at most
// ThreadIntensity. A pause of 0 only yields, and a negative one is 0: as a DWORD it would be
// some 49 days, which Windows reads as for ever.
PausePlan PlanPause(const PauseInput& in);

// The flood rule: input starts a cycle at once a few times in a row (a hit, its release and
// the pads struck with it are never held back), then once a millisecond tick, so a device that
// keeps reporting gets a worker that reads at the tick rather than one that spins.
class BurstCredit {
 public:
  static constexpr DWORD kBurst = 4;

  // A full burst, as at the worker's start.
  void Reset(DWORD now);
  // Input came at now: the milliseconds to sleep before the next cycle, 0 or 1.
  DWORD Take(DWORD now);
  // The clock after that sleep: the credit is earned from there.
  void Slept(DWORD now) { FTick = now; }

  DWORD Credit() const { return FCredit; }

 private:
  DWORD FCredit = kBurst;
  DWORD FTick = 0;
};

}  // namespace pw
