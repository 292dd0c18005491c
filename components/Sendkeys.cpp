#include "components/Sendkeys.h"

#include <algorithm>
#include <cstring>

#include "components/KeyStrokes.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/messages.h"
#include "platform/window_manager.h"

namespace pw {

namespace {

constexpr std::size_t kTitleBuffer = 256;

// The encoding's layout questions, answered by the keyboard driver.
class DriverLayout final : public KeyLayout {
 public:
  explicit DriverLayout(KeyboardDriver& kb) : FKeyboard(kb) {}
  SHORT VkKeyScan(BYTE ch) override { return FKeyboard.VkKeyScanA(static_cast<char>(ch)); }
  BYTE ScanCode(BYTE vk) override {
    // Only the low byte of the scan code is passed on.
    return static_cast<BYTE>(FKeyboard.MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  }

 private:
  KeyboardDriver& FKeyboard;
};

}  // namespace

void SendKeyByte(KeyboardDriver& keyboard, BYTE byte, bool& modifierHeld) {
  DriverLayout layout(keyboard);
  KeyStroke strokes[kMaxStrokesPerByte];
  const std::size_t n = EncodeKeyByte(byte, modifierHeld, layout, strokes);
  for (std::size_t i = 0; i < n; ++i)
    keyboard.keybd_event(strokes[i].bVk, strokes[i].bScan, strokes[i].dwFlags, 0);
}

TSendkeys::TSendkeys(TComponent* AOwner, const Platform& platform)
    : TComponent(AOwner), FPlatform(platform) {}

void TSendkeys::SendKeys(std::string_view keys) {
  bool modifierHeld = false;
  for (const char ch : keys) {
    SendKeyByte(*FPlatform.keyboard, static_cast<BYTE>(ch), modifierHeld);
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
