// A notification area that records every call with the record it was given and keeps the
// icons that are shown.
#pragma once

#include <mutex>
#include <vector>

#include "platform/notify_area.h"
#include "platform/wintypes.h"

namespace pw {

class SimNotifyArea : public NotifyArea {
 public:
  struct Call {
    DWORD dwMessage;
    NOTIFYICONDATAA data;
  };

  BOOL Shell_NotifyIconA(DWORD dwMessage, const NOTIFYICONDATAA* lpData) override;

  // While set, every call fails and changes nothing (no shell to take the icon).
  void SetFails(bool fails);

  std::vector<Call> Calls() const;
  // Icons shown now, each as it was last added or modified.
  std::vector<NOTIFYICONDATAA> Icons() const;

 private:
  mutable std::mutex FMutex;
  std::vector<Call> FCalls;
  std::vector<NOTIFYICONDATAA> FIcons;
  bool FFails = false;
};

}  // namespace pw
