#include "components/Sendkeys.h"

#include <algorithm>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/messages.h"
#include "platform/timing.h"
#include "platform/window_manager.h"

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

constexpr std::size_t kTitleBuffer = 256;

}  // namespace

TSendkeys::TSendkeys(TComponent* AOwner, const Platform& platform)
    : TComponent(AOwner), FPlatform(platform) {}

void TSendkeys::SendKeys(std::string_view keys) {
  KeyboardDriver& kb = *FPlatform.keyboard;
  bool modifierHeld = false;
  if (keys.empty()) return;
  for (const char ch : keys) {
    const auto b = static_cast<BYTE>(ch);
    if (b >= 250) {
      const BYTE vk = kModifierKeys[(b - 250) / 2];
      modifierHeld = (b % 2) == 0;
      const auto scan = static_cast<BYTE>(kb.MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
      kb.keybd_event(vk, scan, kModifierFlags[modifierHeld ? 1 : 0], 0);
    } else {
      BYTE state = 0;
      BYTE vk;
      if (b >= 240)
        vk = kNavigationKeys[b - 240];
      else if (b >= 228)
        vk = static_cast<BYTE>(b - 116);
      else if (b < 32)
        vk = b;
      else {
        const auto scanned = static_cast<std::uint16_t>(kb.VkKeyScanA(ch));
        vk = static_cast<BYTE>(scanned & 0xFF);
        state = static_cast<BYTE>(scanned >> 8);
      }
      const auto scan = static_cast<BYTE>(kb.MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));

      // Without a held modifier the key gets what its layout entry asks for. Shift alone is
      // not enough for an AltGr character (Ctrl+Alt, as @ or { on German and French
      // layouts); a key the layout lacks (255) gets Shift only.
      const bool automatic = !modifierHeld && state != 0;
      const bool shift = automatic && (state == kStateNoKey || (state & kStateShift) != 0);
      const bool ctrl = automatic && state != kStateNoKey && (state & kStateCtrl) != 0;
      const bool alt = automatic && state != kStateNoKey && (state & kStateAlt) != 0;
      BYTE ctrlScan = 0;
      BYTE altScan = 0;
      if (shift) kb.keybd_event(VK_SHIFT, kShiftScan, 0, 0);
      if (ctrl) {
        ctrlScan = static_cast<BYTE>(kb.MapVirtualKeyA(VK_CONTROL, MAPVK_VK_TO_VSC));
        kb.keybd_event(VK_CONTROL, ctrlScan, 0, 0);
      }
      if (alt) {
        altScan = static_cast<BYTE>(kb.MapVirtualKeyA(VK_MENU, MAPVK_VK_TO_VSC));
        kb.keybd_event(VK_MENU, altScan, 0, 0);
      }
      kb.keybd_event(vk, scan, 0, 0);
      kb.keybd_event(vk, scan, KEYEVENTF_KEYUP, 0);
      if (alt) kb.keybd_event(VK_MENU, altScan, KEYEVENTF_KEYUP, 0);
      if (ctrl) kb.keybd_event(VK_CONTROL, ctrlScan, KEYEVENTF_KEYUP, 0);
      if (shift) kb.keybd_event(VK_SHIFT, kShiftScan, KEYEVENTF_KEYUP, 0);
    }
    FPlatform.messages->ProcessMessages();
  }
}

void TSendkeys::SendKeysTo(std::string_view title, std::string_view keys) {
  MakeWindowActive(GetHandleFromWindowTitle(title));
  SendKeys(keys);
}

void TSendkeys::Delay(std::int32_t milliseconds) {
  Clock& clock = *FPlatform.clock;
  const DWORD start = clock.GetTickCount();
  std::int32_t elapsed;
  do {
    FPlatform.messages->ProcessMessages();
    // Wraps with the tick count after 49.7 days; read as signed, as the caller's argument is.
    elapsed = static_cast<std::int32_t>(clock.GetTickCount() - start);
  } while (milliseconds > elapsed);
}

void TSendkeys::MakeWindowActive(HWND hWnd) {
  WindowManager& wm = *FPlatform.windows;
  if (wm.IsIconic(hWnd))
    wm.ShowWindow(hWnd, SW_RESTORE);
  else
    wm.BringWindowToTop(hWnd);
}

HWND TSendkeys::GetHandleFromWindowTitle(std::string_view title) {
  const std::size_t length = std::min(title.find('\0'), title.size());
  // A title that does not fit the buffer is refused: cut short it could name another window.
  if (length >= kTitleBuffer) return 0;
  char buffer[kTitleBuffer];
  if (length != 0) std::memcpy(buffer, title.data(), length);
  buffer[length] = '\0';
  return FPlatform.windows->FindWindowA(nullptr, buffer);
}

}  // namespace pw
