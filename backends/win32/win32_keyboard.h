// Keystrokes through keybd_event, with the active keyboard layout of the calling thread.
#pragma once

#include "platform/keyboard.h"

namespace pw {

class Win32KeyboardDriver : public KeyboardDriver {
 public:
  void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) override;
  SHORT VkKeyScanA(char ch) override;
  UINT MapVirtualKeyA(UINT uCode, UINT uMapType) override;
};

}  // namespace pw
