#include "components/KeyStrokes.h"

namespace pw {

namespace {

constexpr BYTE kNavigationKeys[10] = {VK_HOME,  VK_END,   VK_UP,   VK_DOWN,   VK_LEFT,
                                      VK_RIGHT, VK_PRIOR, VK_NEXT, VK_INSERT, VK_DELETE};
constexpr BYTE kModifierKeys[3] = {VK_SHIFT, VK_CONTROL, VK_MENU};
// Indexed by the modifier-held flag as a modifier command has just set it.
constexpr DWORD kModifierFlags[2] = {KEYEVENTF_KEYUP, 0};

// The automatic Shift always uses this scan code, whatever the layout reports.
constexpr BYTE kShiftScan = 42;

// Shift-state bits of VkKeyScanA's high byte.
constexpr BYTE kStateShift = 1;
constexpr BYTE kStateCtrl = 2;
constexpr BYTE kStateAlt = 4;
constexpr BYTE kStateNoKey = 255;

}  // namespace

std::size_t EncodeKeyByte(BYTE b, bool& modifierHeld, KeyLayout& layout,
                          KeyStroke (&out)[kMaxStrokesPerByte]) {
  std::size_t n = 0;
  if (b >= 250) {
    const BYTE vk = kModifierKeys[(b - 250) / 2];
    modifierHeld = (b % 2) == 0;
    out[n++] = {vk, layout.ScanCode(vk), kModifierFlags[modifierHeld ? 1 : 0]};
    return n;
  }

  BYTE state = 0;
  BYTE vk;
  if (b >= 240)
    vk = kNavigationKeys[b - 240];
  else if (b >= 228)
    vk = static_cast<BYTE>(b - 116);
  else if (b < 32)
    vk = b;
  else {
    const auto scanned = static_cast<std::uint16_t>(layout.VkKeyScan(b));
    vk = static_cast<BYTE>(scanned & 0xFF);
    state = static_cast<BYTE>(scanned >> 8);
  }
  const BYTE scan = layout.ScanCode(vk);

  // Without a held modifier the key gets what its layout entry asks for. Shift alone is not
  // enough for an AltGr character (Ctrl+Alt, as @ or { on German and French layouts); a key
  // the layout lacks (255) gets Shift only.
  const bool automatic = !modifierHeld && state != 0;
  const bool shift = automatic && (state == kStateNoKey || (state & kStateShift) != 0);
  const bool ctrl = automatic && state != kStateNoKey && (state & kStateCtrl) != 0;
  const bool alt = automatic && state != kStateNoKey && (state & kStateAlt) != 0;
  const BYTE ctrlScan = ctrl ? layout.ScanCode(VK_CONTROL) : 0;
  const BYTE altScan = alt ? layout.ScanCode(VK_MENU) : 0;
  if (shift) out[n++] = {VK_SHIFT, kShiftScan, 0};
  if (ctrl) out[n++] = {VK_CONTROL, ctrlScan, 0};
  if (alt) out[n++] = {VK_MENU, altScan, 0};
  out[n++] = {vk, scan, 0};
  out[n++] = {vk, scan, KEYEVENTF_KEYUP};
  if (alt) out[n++] = {VK_MENU, altScan, KEYEVENTF_KEYUP};
  if (ctrl) out[n++] = {VK_CONTROL, ctrlScan, KEYEVENTF_KEYUP};
  if (shift) out[n++] = {VK_SHIFT, kShiftScan, KEYEVENTF_KEYUP};
  return n;
}

}  // namespace pw
