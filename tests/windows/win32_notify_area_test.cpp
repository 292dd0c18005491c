// The tray record: its 88-byte first form, and the copy into the system's record.
#include "backends/win32/win32_notify_area.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/wintypes.h"
#include "tests/windows/win32_test_support.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw::test {
namespace {

TEST(NotifyAreaRecord, HasTheFirstFormsLayout) {
  EXPECT_EQ(sizeof(pw::NOTIFYICONDATAA), 88u);
  EXPECT_EQ(NOTIFYICONDATAA_V1_SIZE, 88u);
  const struct {
    const char* field;
    std::size_t ours, system, expected;
  } offsets[] = {
      {"cbSize", offsetof(pw::NOTIFYICONDATAA, cbSize), offsetof(::NOTIFYICONDATAA, cbSize), 0},
      {"hWnd", offsetof(pw::NOTIFYICONDATAA, hWnd), offsetof(::NOTIFYICONDATAA, hWnd), 4},
      {"uID", offsetof(pw::NOTIFYICONDATAA, uID), offsetof(::NOTIFYICONDATAA, uID), 8},
      {"uFlags", offsetof(pw::NOTIFYICONDATAA, uFlags), offsetof(::NOTIFYICONDATAA, uFlags), 12},
      {"uCallbackMessage", offsetof(pw::NOTIFYICONDATAA, uCallbackMessage),
       offsetof(::NOTIFYICONDATAA, uCallbackMessage), 16},
      {"hIcon", offsetof(pw::NOTIFYICONDATAA, hIcon), offsetof(::NOTIFYICONDATAA, hIcon), 20},
      {"szTip", offsetof(pw::NOTIFYICONDATAA, szTip), offsetof(::NOTIFYICONDATAA, szTip), 24},
  };
  for (const auto& o : offsets) {
    EXPECT_EQ(o.ours, o.expected) << o.field;
    EXPECT_EQ(o.system, o.expected) << o.field;
  }
}

TEST(NotifyAreaRecord, CopiesEveryFieldWithTheFirstFormsSize) {
  pw::NOTIFYICONDATAA ours{};
  ours.cbSize = 0;  // whatever the caller says, the record handed on is the first form
  ours.hWnd = 0x12345678;
  ours.uID = 1034;
  ours.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  ours.uCallbackMessage = 1044;
  ours.hIcon = 0x0BADF00D;
  std::strcpy(ours.szTip, "Padwise");
  ours.szTip[20] = 'x';  // after the tip's zero: not part of it

  const ::NOTIFYICONDATAA native = win32::ToNative(ours);
  EXPECT_EQ(native.cbSize, 88u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(native.hWnd), 0x12345678u);
  EXPECT_EQ(native.uID, 1034u);
  EXPECT_EQ(native.uFlags, 7u);
  EXPECT_EQ(native.uCallbackMessage, 1044u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(native.hIcon), 0x0BADF00Du);
  EXPECT_STREQ(native.szTip, "Padwise");
  EXPECT_EQ(native.szTip[20], '\0');

  // A tip that fills all 64 bytes is cut to 63 and ended.
  std::memset(ours.szTip, 'T', sizeof ours.szTip);
  const ::NOTIFYICONDATAA full = win32::ToNative(ours);
  EXPECT_EQ(std::string(full.szTip), std::string(63, 'T'));
}

// The icon really reaches the system's notification area and really goes.
TEST(NotifyArea, AddsAndRemovesAnIcon) {
  ::HWND owner = ::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   ::GetModuleHandleA(nullptr), nullptr);
  if (owner == nullptr && UnderWine()) GTEST_SKIP() << "no display: run tests/windows/run-all.sh";
  ASSERT_NE(owner, nullptr);
  pw::NOTIFYICONDATAA data{};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = win32::FromNative(owner);
  data.uID = 1034;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = 1044;
  data.hIcon = win32::FromNativeIcon(::LoadIconA(nullptr, IDI_APPLICATION));
  std::strcpy(data.szTip, "Padwise test");

  Win32NotifyArea area;
  ASSERT_TRUE(area.Shell_NotifyIconA(NIM_ADD, &data));
  pw::NOTIFYICONDATAA probe = data;
  probe.uFlags = 0;
  EXPECT_TRUE(area.Shell_NotifyIconA(NIM_MODIFY, &probe)) << "the icon is not there";
  pw::NOTIFYICONDATAA removal = data;
  removal.uFlags = 0;
  removal.hIcon = 0;
  EXPECT_TRUE(area.Shell_NotifyIconA(NIM_DELETE, &removal));
  EXPECT_FALSE(area.Shell_NotifyIconA(NIM_MODIFY, &probe)) << "the icon is still there";
  EXPECT_FALSE(area.Shell_NotifyIconA(NIM_ADD, nullptr));
  ::DestroyWindow(owner);
}

}  // namespace
}  // namespace pw::test
