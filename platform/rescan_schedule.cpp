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
  FLast = now;
}

void RescanSchedule::Notice(DWORD now) {
  if (!FBurst) FBurst = now + FTiming.settleMs;
  if (FLast && Before(*FBurst, *FLast + FTiming.lookAgainMs)) {
    // Re-armed rather than added: one follow-up, after the last rescan there was.
    FFollowUp = *FLast + FTiming.lookAgainMs;
  } else {
    // The burst's own rescan comes late enough for winmm to look: it serves as the follow-up.
    FFollowUp.reset();
  }
}

bool RescanSchedule::Due(DWORD now) {
  bool due = false;
  for (std::optional<DWORD>* planned : {&FBurst, &FFollowUp}) {
    if (*planned && !Before(now, **planned)) {
      planned->reset();
      due = true;
    }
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
