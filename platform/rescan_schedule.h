// When a UI backend looks at the system's joysticks again after being told that they changed.
// A plug or an unplug comes as a burst of notices (a broadcast, one raw-input notice per
// collection, ...): the first notice of a burst plans one rescan a short while later, and
// those that come before it runs join it. Each burst's rescan is followed by one more once
// Wine's winmm looks again: it looks for new devices at most once every 2 s, and Wine tells
// of a new device before the device can be opened, so the burst's own rescan may not see it
// (a kit plugged in again stayed unfound without the second look). Times are GetTickCount's,
// wrapping.
#pragma once

#include <optional>

#include "platform/wintypes.h"

namespace pw {

struct RescanTiming {
  DWORD settleMs = 200;  // how long a burst gathers before its rescan
  // After a rescan, how long winmm may take to look for new devices again: its 2000 ms and a
  // margin for the tick count's coarseness.
  DWORD lookAgainMs = 2100;
};

class RescanSchedule {
 public:
  explicit RescanSchedule(RescanTiming timing = {}) : FTiming(timing) {}

  // A rescan ended at now; the discovery at start counts as one. The rescan of a burst plans
  // the follow-up.
  void Rescanned(DWORD now);
  // The system reported a change of its devices at now.
  void Notice(DWORD now);
  // The caller's timer went off at now: true when a rescan is due, which takes every planned
  // rescan due by now off the plan (one rescan serves them all). The caller then rescans and
  // calls Rescanned.
  bool Due(DWORD now);
  // Milliseconds from now to the next planned rescan (0 when overdue), none when idle.
  std::optional<DWORD> NextIn(DWORD now) const;
  bool Idle() const { return !FBurst && !FFollowUp; }

 private:
  RescanTiming FTiming;
  std::optional<DWORD> FBurst;     // the rescan of the burst being gathered
  std::optional<DWORD> FFollowUp;  // the one after a burst's, once winmm looks again
  bool FServingBurst = false;      // the rescan under way is a burst's
};

}  // namespace pw
