// The notification area of the task bar.
#pragma once

#include "platform/wintypes.h"

namespace pw {

class NotifyArea {
 public:
  virtual ~NotifyArea() = default;
  // NIM_ADD / NIM_MODIFY / NIM_DELETE with the record the caller filled in. Mouse events
  // over the icon come back to lpData->hWnd as lpData->uCallbackMessage, WParam uID,
  // LParam the mouse message.
  virtual BOOL Shell_NotifyIconA(DWORD dwMessage, const NOTIFYICONDATAA* lpData) = 0;
};

}  // namespace pw
