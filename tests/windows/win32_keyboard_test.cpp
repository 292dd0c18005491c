// The keyboard backend: the scan codes and layout answers the sender relies on, and a
// synthesised keystroke that arrives as a typed character.
#include "backends/win32/win32_keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/wintypes.h"
#include "tests/windows/win32_test_support.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw::test {
namespace {

TEST(Keyboard, ScanCodesAreThePcSetOne) {
  Win32KeyboardDriver keyboard;
  const struct {
    unsigned vk;
    unsigned scan;
  } cases[] = {
      {VK_SHIFT, 42}, {VK_CONTROL, 29}, {VK_MENU, 56},  {VK_ESCAPE, 1},  {VK_BACK, 14},
      {VK_TAB, 15},   {VK_RETURN, 28},  {VK_SPACE, 57}, {'A', 30},       {'1', 2},
      {VK_F1, 59},    {VK_F6, 64},      {VK_F10, 68},   {VK_F11, 87},    {VK_F12, 88},
      {VK_HOME, 71},  {VK_UP, 72},      {VK_LEFT, 75},  {VK_INSERT, 82}, {VK_DELETE, 83},
  };
  // The mapping gives the code without the extended-key prefix, so the arrow and editing keys
  // share the numeric pad's codes: VK_UP is plain 72.
  for (const auto& c : cases)
    EXPECT_EQ(keyboard.MapVirtualKeyA(c.vk, MAPVK_VK_TO_VSC), c.scan) << "virtual key " << c.vk;
}

TEST(Keyboard, LayoutGivesKeyAndShiftState) {
  Win32KeyboardDriver keyboard;
  const SHORT lower = keyboard.VkKeyScanA('a');
  const SHORT upper = keyboard.VkKeyScanA('A');
  // The low byte is the virtual key and the high byte the shift state, so 'a' comes back as 0x0041
  // and 'A' as 0x0141.
  EXPECT_EQ(lower & 0xFF, 'A');
  EXPECT_EQ((lower >> 8) & 0xFF, 0);
  EXPECT_EQ(upper & 0xFF, 'A');
  EXPECT_EQ((upper >> 8) & 0xFF, 1) << "a capital needs Shift alone";
  EXPECT_EQ(keyboard.VkKeyScanA(' '), VK_SPACE);
  // Only the key is compared here; the space above is compared whole, so it must also need no
  // Shift.
  EXPECT_EQ(keyboard.VkKeyScanA('\r') & 0xFF, VK_RETURN);
}

// A window of the test's own that records the characters it is typed.
std::string g_typed;
::LRESULT CALLBACK RecordChars(::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp) {
  if (msg == WM_CHAR) g_typed += static_cast<char>(wp);
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

TEST(Keyboard, SynthesisedKeysArriveAsCharacters) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &RecordChars;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = "PadwiseKeyTarget";
  ::RegisterClassA(&wc);
  ::HWND target = ::CreateWindowExA(0, wc.lpszClassName, "key target", WS_OVERLAPPEDWINDOW, 10, 10,
                                    200, 100, nullptr, nullptr, wc.hInstance, nullptr);
  // Only Wine may skip for want of a window; on Windows the same null fails the assertion below.
  if (target == nullptr && UnderWine()) GTEST_SKIP() << "no display: run tests/windows/run-all.sh";
  ASSERT_NE(target, nullptr);
  ::ShowWindow(target, SW_SHOW);
  ::SetForegroundWindow(target);
  ::SetFocus(target);

  Win32KeyboardDriver keyboard;
  // Synthesised input goes to whichever window has the keyboard focus, so the target has to be
  // shown and focused before the first call.
  const auto type = [&keyboard](BYTE vk, bool shift) {
    const auto scan = static_cast<BYTE>(keyboard.MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    // Shift goes down before the key and up after it; left down, it would also apply to the keys
    // typed next.
    if (shift) keyboard.keybd_event(VK_SHIFT, 42, 0, 0);
    keyboard.keybd_event(vk, scan, 0, 0);
    keyboard.keybd_event(vk, scan, KEYEVENTF_KEYUP, 0);
    if (shift) keyboard.keybd_event(VK_SHIFT, 42, KEYEVENTF_KEYUP, 0);
  };
  g_typed.clear();
  type('Q', false);
  type('Q', true);
  type(VK_SPACE, false);

  // Wait for the three characters, a bounded while.
  const DWORD start = ::GetTickCount();
  MSG msg;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  while (g_typed.size() < 3 && ::GetTickCount() - start < 5000) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    // TranslateMessage posts the WM_CHAR that RecordChars collects, and this inner loop picks it
    // up in the same pass.
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
  EXPECT_EQ(g_typed, "qQ ");
  ::DestroyWindow(target);
}

}  // namespace
}  // namespace pw::test
