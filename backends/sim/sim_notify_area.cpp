/*
 * Plays the shell's part for tray icons: under one mutex, each call with a record is logged, then
 * applied to the list of shown icons unless failure is switched on.
 */
#include "backends/sim/sim_notify_area.h"

#include <algorithm>

namespace pw {

BOOL SimNotifyArea::Shell_NotifyIconA(DWORD dwMessage, const NOTIFYICONDATAA* lpData) {
  std::lock_guard lock(FMutex);
  if (lpData == nullptr) return 0;
  // Logged before any check that can fail, so Calls also holds refused requests; only a null
  // record leaves no trace.
  FCalls.push_back(Call{dwMessage, *lpData});
  if (FFails) return 0;
  // An icon is named by its window and its id.
  auto same = [lpData](const NOTIFYICONDATAA& icon) {
    return icon.hWnd == lpData->hWnd && icon.uID == lpData->uID;
  };
  auto it = std::find_if(FIcons.begin(), FIcons.end(), same);
  switch (dwMessage) {
    case NIM_ADD:
      // A second add of the same window and id is refused and keeps the first record.
      if (it != FIcons.end()) return 0;
      FIcons.push_back(*lpData);
      return 1;
    case NIM_MODIFY:
      if (it == FIcons.end()) return 0;
      *it = *lpData;
      return 1;
    case NIM_DELETE:
      if (it == FIcons.end()) return 0;
      FIcons.erase(it);
      return 1;
    default:
      return 0;
  }
}

void SimNotifyArea::SetFails(bool fails) {
  std::lock_guard lock(FMutex);
  FFails = fails;
}

std::vector<SimNotifyArea::Call> SimNotifyArea::Calls() const {
  std::lock_guard lock(FMutex);
  return FCalls;
}

std::vector<NOTIFYICONDATAA> SimNotifyArea::Icons() const {
  std::lock_guard lock(FMutex);
  return FIcons;
}

}  // namespace pw
