// The key sender's byte encoding as a pure step: one byte of a key string and the layout's
// answers in, the key transitions it stands for out. No I/O, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

namespace pw {

class KeyboardDriver;

struct KeyStroke {
  BYTE bVk;
  BYTE bScan;
  DWORD dwFlags;  // 0 presses, KEYEVENTF_KEYUP releases
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The layout questions the encoding asks: VkKeyScanA and MapVirtualKeyA(MAPVK_VK_TO_VSC).
class KeyLayout {
 public:
  virtual ~KeyLayout() = default;
  virtual SHORT VkKeyScan(BYTE ch) = 0;
  virtual BYTE ScanCode(BYTE vk) = 0;
};

// The most transitions one byte gives: Shift, Ctrl and Alt around a key.
constexpr std::size_t kMaxStrokesPerByte = 8;

// Encodes one byte. modifierHeld is the call's one flag for all three modifiers: a
// modifier command sets or clears it, a key reads it. Returns the count written to out.
std::size_t EncodeKeyByte(BYTE byte, bool& modifierHeld, KeyLayout& layout,
                          KeyStroke (&out)[kMaxStrokesPerByte]);

}  // namespace pw
