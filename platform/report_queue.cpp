/*
 * Buffers device states in a fixed ring: Push appends at the tail, Pop takes the head. When the
 * ring is full, Push first makes room by dropping or merging states. Pop and Clear set FBefore,
 * against which a merge judges which buttons the oldest state changed.
 */
#include "platform/report_queue.h"

#include <bit>

namespace pw {

namespace {

bool SameButtonsAndPov(const JOYINFOEX& a, const JOYINFOEX& b) {
  return a.dwButtons == b.dwButtons && a.dwPOV == b.dwPOV;
}

}  // namespace

void CopyReportedAxes(const JOYINFOEX& from, JOYINFOEX* to) {
  to->dwXpos = from.dwXpos;
  to->dwYpos = from.dwYpos;
  to->dwZpos = from.dwZpos;
  to->dwRpos = from.dwRpos;
  to->dwUpos = from.dwUpos;
  to->dwVpos = from.dwVpos;
}

void CopyReportedState(const JOYINFOEX& from, JOYINFOEX* to) {
  CopyReportedAxes(from, to);
  to->dwButtons = from.dwButtons;
  to->dwButtonNumber = from.dwButtonNumber;
  to->dwPOV = from.dwPOV;
}

void ReportQueue::Clear(const JOYINFOEX& before) {
  FHead = 0;
  FCount = 0;
  FMerged = 0;
  FBefore = before;
}

void ReportQueue::EraseAt(std::size_t i) {
  // Shifts the older entries up one slot, starting next to the gap so none is overwritten before
  // it is copied; the head then skips the freed slot.
  for (std::size_t k = i; k > 0; --k) At(k) = At(k - 1);
  FHead = (FHead + 1) % kCapacity;
  --FCount;
}

void ReportQueue::Push(const JOYINFOEX& state) {
  if (FCount == kCapacity) {
    ++FMerged;
    std::size_t drop = FCount;
    // drop == FCount means none found; the earlier of an equal pair goes, so the later axis
    // positions stay.
    for (std::size_t i = 1; i < FCount && drop == FCount; ++i)
      if (SameButtonsAndPov(At(i - 1), At(i))) drop = i - 1;
    if (drop == FCount && SameButtonsAndPov(At(FCount - 1), state)) {
      // The newest only moves an axis: it takes the place of the one before it.
      CopyReportedState(state, &At(FCount - 1));
      return;
    }
    if (drop != FCount) {
      EraseAt(drop);
    } else {
      // Each button keeps the change the oldest state made to it; the rest is the second's.
      const JOYINFOEX& first = At(0);
      JOYINFOEX& second = At(1);
      // With FBefore 0, first 1 and second 2, firstChanged is 1 and the merged word 3: the press
      // in first outlasts its release in second.
      const DWORD firstChanged = FBefore.dwButtons ^ first.dwButtons;
      second.dwButtons = (first.dwButtons & firstChanged) | (second.dwButtons & ~firstChanged);
      second.dwButtonNumber = static_cast<DWORD>(std::popcount(second.dwButtons));
      EraseAt(0);
    }
  }
  CopyReportedState(state, &At(FCount));
  ++FCount;
}

bool ReportQueue::Pop(JOYINFOEX* out) {
  if (FCount == 0) return false;
  CopyReportedState(At(0), out);
  CopyReportedState(At(0), &FBefore);
  FHead = (FHead + 1) % kCapacity;
  --FCount;
  return true;
}

}  // namespace pw
