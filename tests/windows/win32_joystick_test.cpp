// The joystick backend with no joystick attached (as under Wine): every device number reads
// as absent, and the caller's records keep their size and flags; the worker's wait on raw
// input takes the device notices over from the form's window and gives them back.
#include "backends/win32/win32_joystick.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/wintypes.h"
// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include "backends/win32/win32_device_notices.h"
// clang-format on
#include "backends/win32/win32_report_filter.h"

namespace pw::test {
namespace {

TEST(Joystick, AbsentDevicesFailAndLeaveTheRecordsWhole) {
  Win32JoystickDriver driver;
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

// The window that holds the registration of joysticks and game pads now, or null.
::HWND NoticesTarget() {
  ::UINT count = 0;
  ::GetRegisteredRawInputDevices(nullptr, &count, sizeof(::RAWINPUTDEVICE));
  std::vector<::RAWINPUTDEVICE> devices(count);
  if (count == 0 ||
      ::GetRegisteredRawInputDevices(devices.data(), &count, sizeof(::RAWINPUTDEVICE)) ==
          static_cast<::UINT>(-1))
    return nullptr;
  for (const ::RAWINPUTDEVICE& d : devices)
    if (d.usUsagePage == 1 && d.usUsage == 4) return d.hwndTarget;
  return nullptr;
}

// A top-level window of this thread, as the main form's.
class FormWindow {
 public:
  FormWindow()
      : FHwnd(::CreateWindowExA(0, "STATIC", "form", 0, 0, 0, 10, 10, nullptr, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr)) {}
  ~FormWindow() {
    win32::EndDeviceNotices();
    ::DestroyWindow(FHwnd);
  }
  ::HWND Get() const { return FHwnd; }

 private:
  ::HWND FHwnd;
};

using Result = InputWait::Result;

// On the worker's thread, as the polling worker uses it: the first wait without a limit
// cannot know what came before it and says Input; a limited one runs out; a wake ends
// one in progress from another thread, or else the next; the wait's window holds the
// registration while it waits and the form's window has it back after Close.
TEST(JoystickWait, WaitsOnItsOwnWindowAndGivesTheNoticesBack) {
  FormWindow form;
  if (form.Get() == nullptr) GTEST_SKIP() << "no window can be made: no display";
  ASSERT_TRUE(win32::WatchDeviceNotices(form.Get()));
  ASSERT_EQ(NoticesTarget(), form.Get());

  Win32JoystickDriver driver;
  std::shared_ptr<InputWait> wait = driver.MakeInputWait();
  ASSERT_NE(wait, nullptr);
  std::promise<::HWND> during;
  std::promise<void> parked;
  std::thread worker([&] {
    EXPECT_TRUE(wait->CanWait(0));
    EXPECT_EQ(wait->Wait(0, INFINITE), Result::Input) << "fresh: a read must settle it";
    during.set_value(NoticesTarget());
    EXPECT_EQ(wait->Wait(0, 30), Result::Time);
    wait->Wake();
    EXPECT_EQ(wait->Wait(0, 60000), Result::Woken) << "a wake before the wait ends it";
    parked.set_value();
    EXPECT_EQ(wait->Wait(0, INFINITE), Result::Woken);
    EXPECT_EQ(wait->Wait(1, INFINITE), Result::Input) << "another number: fresh again";
    wait->Close();
  });
  const ::HWND holder = during.get_future().get();
  EXPECT_NE(holder, nullptr);
  EXPECT_NE(holder, form.Get()) << "the worker's window took the registration";
  parked.get_future().wait();
  wait->Wake();  // ends the wait without a limit, whether it has begun or not
  worker.join();
  EXPECT_EQ(NoticesTarget(), form.Get()) << "given back as the worker ended";
}

// A registration is told of every device already there; those notices are no news. A
// device that goes is, and so is one whose handle the roll call did not have.
TEST(JoystickWait, ARegistrationsRollCallIsNoNews) {
  FormWindow form;
  ASSERT_TRUE(win32::WatchDeviceNotices(form.Get()));
  ::UINT count = 0;
  ASSERT_EQ(::GetRawInputDeviceList(nullptr, &count, sizeof(::RAWINPUTDEVICELIST)), 0u);
  std::vector<::RAWINPUTDEVICELIST> list(count);
  count = ::GetRawInputDeviceList(list.data(), &count, sizeof(::RAWINPUTDEVICELIST));
  ASSERT_NE(count, static_cast<::UINT>(-1));
  if (count == 0) GTEST_SKIP() << "the system lists no raw-input device to call the roll of";
  const auto known = reinterpret_cast<::LPARAM>(list[0].hDevice);
  EXPECT_FALSE(win32::IsDeviceNotice(WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, known));
  EXPECT_TRUE(win32::IsDeviceNotice(WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL, known));
  EXPECT_TRUE(win32::IsDeviceNotice(WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, known))
      << "after it went, its handle is another device's";
  ::LPARAM unknown = 1;
  for (const ::RAWINPUTDEVICELIST& d : list)
    if (reinterpret_cast<::LPARAM>(d.hDevice) >= unknown)
      unknown = reinterpret_cast<::LPARAM>(d.hDevice) + 1;
  EXPECT_TRUE(win32::IsDeviceNotice(WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, unknown));
  EXPECT_FALSE(win32::IsDeviceNotice(WM_TIMER, 0, 0));
}

// A device that sends its state over and over wakes the worker only when the state changes;
// each device is compared with its own last report.
TEST(JoystickWait, OnlyAReportThatDiffersFromTheDevicesLastIsNews) {
  const unsigned char rest[] = {0x00, 0x00, 0x80, 0x80};
  const unsigned char pad1[] = {0x01, 0x00, 0x80, 0x80};
  const unsigned char longer[] = {0x01, 0x00, 0x80, 0x80, 0x00};
  int kit = 0, pad = 0;
  struct Step {
    const char* what;
    const void* device;
    const unsigned char* data;
    std::size_t size;
    bool news;
  };
  const Step steps[] = {
      {"the kit's first report", &kit, rest, sizeof rest, true},
      {"the same state again", &kit, rest, sizeof rest, false},
      {"and again", &kit, rest, sizeof rest, false},
      {"pad 1 down", &kit, pad1, sizeof pad1, true},
      {"still down", &kit, pad1, sizeof pad1, false},
      {"another device in the kit's state", &pad, pad1, sizeof pad1, true},
      {"the kit at rest again", &kit, rest, sizeof rest, true},
      {"the other device unchanged", &pad, pad1, sizeof pad1, false},
      {"a report of another length", &pad, longer, sizeof longer, true},
  };
  win32::ReportFilter filter;
  for (const Step& step : steps)
    EXPECT_EQ(filter.Changed(step.device, step.data, step.size), step.news) << step.what;
  filter.Forget();
  EXPECT_TRUE(filter.Changed(&kit, rest, sizeof rest)) << "devices came or went: news again";
}

}  // namespace
}  // namespace pw::test
