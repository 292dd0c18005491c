#include "platform/rescan_schedule.h"

#include <cstdint>

namespace pw {

namespace {

// a comes before b on the wrapping tick count.
bool Before(DWORD a, DWORD b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

}  // namespace

void RescanSchedule::Rescanned(DWORD now) {
  // Re-armed rather than added: one follow-up, after the last burst's rescan.
  if (FServingBurst && FTiming.lookAgainMs > 0) FFollowUp = now + FTiming.lookAgainMs;
  FServingBurst = false;
}

void RescanSchedule::Notice(DWORD now) {
  if (!FBurst) FBurst = now + FTiming.settleMs;
}

bool RescanSchedule::Due(DWORD now) {
  bool due = false;
  if (FBurst && !Before(now, *FBurst)) {
    FBurst.reset();
    FServingBurst = true;
    due = true;
  }
  if (FFollowUp && !Before(now, *FFollowUp)) {
    FFollowUp.reset();
    due = true;
  }
  return due;
}

std::optional<DWORD> RescanSchedule::NextIn(DWORD now) const {
  std::optional<DWORD> next;
  for (const std::optional<DWORD>& planned : {FBurst, FFollowUp})
    if (planned && (!next || Before(*planned, *next))) next = planned;
  if (!next) return std::nullopt;
  return Before(*next, now) ? 0 : *next - now;
}

}  // namespace pw
