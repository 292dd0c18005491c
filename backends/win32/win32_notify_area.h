// The notification area through Shell_NotifyIconA, with the record in its first, 88-byte form.
#pragma once

#include "platform/notify_area.h"

namespace pw {

class Win32NotifyArea : public NotifyArea {
 public:
  BOOL Shell_NotifyIconA(DWORD dwMessage, const NOTIFYICONDATAA* lpData) override;
};

}  // namespace pw
