// Keyboard synthesis and the active layout.
#pragma once

#include "platform/wintypes.h"

namespace pw {

class KeyboardDriver {
 public:
  virtual ~KeyboardDriver() = default;
  // One key transition: flags 0 presses, KEYEVENTF_KEYUP releases.
  virtual void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) = 0;
  // Virtual key (low byte) and shift state (high byte) that type ch; -1 when no key does.
  // ch is a Windows-1252 byte.
  virtual SHORT VkKeyScanA(char ch) = 0;
  // With MAPVK_VK_TO_VSC: the set-1 scan code of a virtual key, 0 when it has none.
  virtual UINT MapVirtualKeyA(UINT uCode, UINT uMapType) = 0;
};

}  // namespace pw
