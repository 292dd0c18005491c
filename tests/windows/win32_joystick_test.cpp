// The joystick backend with no joystick attached (as under Wine): every device number reads
// as absent, and the caller's records keep their size and flags; the driver's thread holds
// the raw-input registration for the driver's life and passes on the notices that are news;
// a wait with nothing to wait on is Unable, so the worker pauses with Sleep.
#include "backends/win32/win32_joystick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/wintypes.h"
// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include "backends/win32/win32_device_notices.h"
// clang-format on

namespace pw::test {
namespace {

using win32::ToNative;

TEST(Joystick, AbsentDevicesFailAndLeaveTheRecordsWhole) {
  Win32JoystickDriver driver;
  std::shared_ptr<InputWait> wait = driver.MakeInputWait();
  wait->Watch(0);  // a watched number that has no device reads as winmm reads it
  for (UINT id = 0; id < 16; ++id) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    EXPECT_NE(driver.joyGetPosEx(id, &info), JOYERR_NOERROR) << "device " << id;
    EXPECT_EQ(info.dwSize, 52u);
    EXPECT_EQ(info.dwFlags, JOY_RETURNALL);

    JOYCAPSA caps{};
    caps.wNumButtons = 77;  // a failing read leaves the buffer as it was
    EXPECT_NE(driver.joyGetDevCapsA(id, &caps, sizeof caps), JOYERR_NOERROR) << "device " << id;
    EXPECT_EQ(caps.wNumButtons, 77u);
  }
  EXPECT_NE(driver.joyGetPosEx(0, nullptr), JOYERR_NOERROR);
  EXPECT_NE(driver.joyGetDevCapsA(0, nullptr, 404), JOYERR_NOERROR);
}

// The window that holds the registration of a usage of page 1 now, or null; with its flags.
::HWND RegistrationOf(::USHORT usage, ::DWORD* flags = nullptr) {
  ::UINT count = 0;
  ::GetRegisteredRawInputDevices(nullptr, &count, sizeof(::RAWINPUTDEVICE));
  std::vector<::RAWINPUTDEVICE> devices(count);
  if (count == 0 ||
      ::GetRegisteredRawInputDevices(devices.data(), &count, sizeof(::RAWINPUTDEVICE)) ==
          static_cast<::UINT>(-1))
    return nullptr;
  for (const ::RAWINPUTDEVICE& d : devices)
    if (d.usUsagePage == 1 && d.usUsage == usage) {
      if (flags != nullptr) *flags = d.dwFlags;
      return d.hwndTarget;
    }
  return nullptr;
}

// One registration for the driver's whole life, on its own thread's message-only window,
// for input in the background and device notices; gone with the driver.
TEST(JoystickDriver, ItsThreadHoldsTheRegistrationForItsLife) {
  ::HWND window = nullptr;
  {
    Win32JoystickDriver driver;
    ASSERT_TRUE(driver.ReadsRawInput());
    window = ToNative(driver.RawInputWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_NE(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
    for (const ::USHORT usage : {::USHORT{4}, ::USHORT{5}}) {
      ::DWORD flags = 0;
      EXPECT_EQ(RegistrationOf(usage, &flags), window) << "usage " << usage;
      EXPECT_EQ(flags & (RIDEV_INPUTSINK | RIDEV_DEVNOTIFY), RIDEV_INPUTSINK | RIDEV_DEVNOTIFY);
    }
    // Waits come and go; the registration stays where it is.
    for (int worker = 0; worker < 2; ++worker) {
      std::shared_ptr<InputWait> wait = driver.MakeInputWait();
      std::thread([&] {
        wait->Watch(0);
        JOYINFOEX info{};
        EXPECT_FALSE(wait->TakeState(0, &info));
        wait->Close();
      }).join();
      EXPECT_EQ(RegistrationOf(4), window);
    }
  }
  EXPECT_FALSE(::IsWindow(window)) << "the thread ended with the driver";
  EXPECT_EQ(RegistrationOf(4), nullptr);
  EXPECT_EQ(RegistrationOf(5), nullptr);
}

// A registration refused: no wait can wait, winmm is read as before, and the worker pauses
// with Sleep. With a registration but no device behind the number, the same once watched.
TEST(JoystickDriver, AWaitWithNothingToWaitOnIsUnable) {
  using Result = InputWait::Result;
  {
    Win32JoystickDriver refused({}, false);
    EXPECT_FALSE(refused.ReadsRawInput());
    EXPECT_EQ(RegistrationOf(4), nullptr);
    std::shared_ptr<InputWait> wait = refused.MakeInputWait();
    EXPECT_FALSE(wait->CanWait(0));
    EXPECT_EQ(wait->Wait(0, INFINITE), Result::Unable);
    EXPECT_EQ(wait->Wait(0, 30), Result::Unable);
    JOYINFOEX info{};
    EXPECT_FALSE(wait->TakeState(0, &info));
  }
  Win32JoystickDriver driver;
  std::shared_ptr<InputWait> wait = driver.MakeInputWait();
  EXPECT_EQ(wait->Wait(3, INFINITE), Result::Input) << "not watched yet: a read must settle it";
  EXPECT_FALSE(wait->CanWait(3)) << "no device at that number";
  EXPECT_EQ(wait->Wait(3, 30), Result::Unable);
  EXPECT_EQ(wait->Wait(3, INFINITE), Result::Unable);
}

// Each notice that is news reaches the callback on the driver's thread; the roll call of the
// devices there at the registration does not.
TEST(JoystickDriver, NoticesThatAreNewsReachTheCallbackOnItsThread) {
  std::atomic<int> notices{0};
  std::atomic<::DWORD> thread{0};
  Win32JoystickDriver driver([&] {
    thread = ::GetCurrentThreadId();
    ++notices;
  });
  const ::HWND window = ToNative(driver.RawInputWindow());
  ASSERT_NE(window, nullptr);
  const std::vector<::HANDLE> present = win32::PresentDevices();
  ::LPARAM unknown = 1;
  for (::HANDLE d : present)
    if (reinterpret_cast<::LPARAM>(d) >= unknown) unknown = reinterpret_cast<::LPARAM>(d) + 1;
  ::SendMessageA(window, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, unknown);
  ::SendMessageA(window, WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL, unknown);
  EXPECT_EQ(notices.load(), 2);
  EXPECT_EQ(thread.load(), ::GetWindowThreadProcessId(window, nullptr));
  if (present.empty()) GTEST_SKIP() << "the system lists no raw-input device to call the roll of";
  const auto known = reinterpret_cast<::LPARAM>(present[0]);
  ::SendMessageA(window, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, known);
  EXPECT_EQ(notices.load(), 2) << "the roll call is no news";
  ::SendMessageA(window, WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL, known);
  ::SendMessageA(window, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, known);
  EXPECT_EQ(notices.load(), 4) << "after it went, its handle is another device's";
}

}  // namespace
}  // namespace pw::test
