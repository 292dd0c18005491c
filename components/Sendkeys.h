// TSendkeys: turns a key string (characters and command bytes) into synthesised keystrokes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/component.h"
#include "platform/platform.h"
#include "platform/wintypes.h"

namespace pw {

class KeyboardDriver;

// Types one byte of a key string through keyboard, as SendKeys does between its message
// handling; modifierHeld carries a held modifier from byte to byte (false at the start).
void SendKeyByte(KeyboardDriver& keyboard, BYTE byte, bool& modifierHeld);

class TSendkeys : public TComponent {
 public:
  // Uses platform.keyboard, platform.clock, platform.messages and platform.windows.
  TSendkeys(TComponent* AOwner, const Platform& platform);

  // Each byte, first to last: 32..227 a character, below 32 a virtual key, 228..239 F1..F12,
  // 240..249 navigation keys, 250..255 press/release Shift, Ctrl, Alt.
  void SendKeys(std::string_view keys);
  void SendKeysTo(std::string_view title, std::string_view keys);
  // Waits, handling the calling thread's messages all the while.
  void Delay(std::int32_t milliseconds);
  void MakeWindowActive(HWND hWnd);
  HWND GetHandleFromWindowTitle(std::string_view title);

 private:
  Platform FPlatform;
};

}  // namespace pw
