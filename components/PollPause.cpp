#include "components/PollPause.h"

#include <algorithm>

namespace pw {

PausePlan PlanPause(const PauseInput& in) {
  const DWORD ms = in.intensity < 0 ? 0 : static_cast<DWORD>(in.intensity);
  if (!in.hasWait || ms == 0) return {ms, false, 0, false};
  const bool quiet = in.readOk && !in.fired;
  // A wait without a limit needs no fine timer, which costs the whole system power while it
  // is held; a device that cannot be waited on still sleeps on it.
  return {ms, true, quiet ? INFINITE : ms, quiet && in.canWait};
}

void BurstCredit::Reset(DWORD now) {
  FCredit = kBurst;
  FTick = now;
}

DWORD BurstCredit::Take(DWORD now) {
  // One cycle of credit per tick since the last input, up to a burst.
  const DWORD elapsed = now - FTick;
  FCredit = elapsed >= kBurst ? kBurst : std::min(kBurst, FCredit + elapsed);
  FTick = now;
  if (FCredit == 0) return 1;
  --FCredit;
  return 0;
}

}  // namespace pw
