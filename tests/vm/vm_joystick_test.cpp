// LinuxJoystickDriver against real kernel devices: the kit among other joysticks, its
// buttons through evdev, and unplugging; each made through uinput and, as a USB kit comes
// through the HID layer (hid-generic's evdev node), through uhid. Runs where /dev/uinput
// and /dev/uhid are writable (the test machine, run-in-vm.sh) and skips elsewhere.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/linux_joystick.h"
#include "backends/linux/linux_uinput_devices.h"
#include "tests/lib/test_support.h"
#include "tests/vm/vm_uhid.h"

namespace pw {
namespace {

using vm::DeviceKind;
using vm::UhidDevice;
using vm::UinputDevice;

enum class Bus { Uinput, Uhid };

// What SDL must make of the devices on each bus: the uinput pad has a hat and the
// SELECT..THUMBR buttons, the uhid pad is a HID Gamepad of 10 buttons.
struct Shape {
  Bus bus;
  const char* name;
  const char* node;  // what must be writable to make them
  UINT padButtons;
  WORD kitVendor;
  WORD kitProduct;
};
constexpr Shape kShapes[] = {
    {Bus::Uinput, "Uinput", "/dev/uinput", 11, 0x7a17, 0x0420},
    {Bus::Uhid, "Uhid", "/dev/uhid", 10, vm::kUhidVendor, vm::kUhidKitProduct},
};

// One device on the bus of the test, there until destroyed, its nodes waited for.
class Device {
 public:
  Device(Bus bus, DeviceKind kind) {
    if (bus == Bus::Uinput) {
      FUinput = std::make_unique<UinputDevice>(kind);
      EXPECT_TRUE(FUinput->Ready()) << FUinput->Error();
      EXPECT_FALSE(FUinput->Node().empty());
    } else {
      FUhid = std::make_unique<UhidDevice>(kind);
      EXPECT_TRUE(FUhid->Ready()) << FUhid->Error();
      EXPECT_TRUE(FUhid->WaitForNodes(std::chrono::seconds(10))) << FUhid->Error();
    }
  }
  bool Set(const std::vector<int>& buttons, bool down) {
    return FUinput ? FUinput->Set(buttons, down) : FUhid->Set(buttons, down);
  }

 private:
  std::unique_ptr<UinputDevice> FUinput;
  std::unique_ptr<UhidDevice> FUhid;
};

bool WaitFor(const std::function<bool()>& condition) {
  return test::WaitUntil(condition, std::chrono::seconds(10), std::chrono::milliseconds(5));
}

class KernelJoystickTest : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    if (access(GetParam().node, W_OK) != 0)
      GTEST_SKIP() << GetParam().node << " is not writable here";
  }

  // Plugs a device in and waits for its event node.
  static std::unique_ptr<Device> Plug(DeviceKind kind) {
    return std::make_unique<Device>(GetParam().bus, kind);
  }

  static MMRESULT Caps(LinuxJoystickDriver& driver, UINT id, JOYCAPSA& caps) {
    caps = JOYCAPSA{};
    return driver.joyGetDevCapsA(id, &caps, sizeof caps);
  }

  static MMRESULT Read(LinuxJoystickDriver& driver, UINT id, JOYINFOEX& info) {
    info = JOYINFOEX{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    return driver.joyGetPosEx(id, &info);
  }

  // Waits until device id reads the buttons mask.
  static bool ButtonsBecome(LinuxJoystickDriver& driver, UINT id, DWORD mask) {
    return WaitFor([&] {
      JOYINFOEX info;
      return Read(driver, id, info) == JOYERR_NOERROR && info.dwButtons == mask;
    });
  }
};

TEST_P(KernelJoystickTest, TheKitIsFoundAtItsNumberPastAGamePadPluggedInBeforeIt) {
  auto pad = Plug(DeviceKind::Pad);
  auto kit = Plug(DeviceKind::Kit);
  LinuxJoystickDriver driver;
  ASSERT_EQ(driver.Error(), "");
  JOYCAPSA caps;
  ASSERT_EQ(Caps(driver, 0, caps), JOYERR_NOERROR);
  EXPECT_STREQ(caps.szPname, vm::kPadName);
  EXPECT_EQ(caps.wNumButtons, GetParam().padButtons);
  EXPECT_EQ(caps.wNumAxes, 6u);
  ASSERT_EQ(Caps(driver, 1, caps), JOYERR_NOERROR);
  EXPECT_STREQ(caps.szPname, vm::kKitName);
  EXPECT_EQ(caps.wNumButtons, 16u);
  EXPECT_EQ(caps.wNumAxes, 6u);
  EXPECT_TRUE(caps.wCaps & JOYCAPS_HASPOV);
  EXPECT_EQ(caps.wMid, GetParam().kitVendor);
  EXPECT_EQ(caps.wPid, GetParam().kitProduct);
  EXPECT_EQ(Caps(driver, 2, caps), JOYERR_UNPLUGGED);
}

TEST_P(KernelJoystickTest, ReportsFromTheKernelReachTheButtons) {
  auto kit = Plug(DeviceKind::Kit);
  LinuxJoystickDriver driver;
  const struct {
    std::vector<int> buttons;
    DWORD mask;
  } cases[] = {
      {{1}, 0x0001},
      {{10}, 0x0200},
      {{16}, 0x8000},
      {{1, 3, 10}, 0x0205},  // several pads in one report
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(kit->Set(c.buttons, true));
    EXPECT_TRUE(ButtonsBecome(driver, 0, c.mask)) << "mask 0x" << std::hex << c.mask;
    ASSERT_TRUE(kit->Set(c.buttons, false));
    EXPECT_TRUE(ButtonsBecome(driver, 0, 0)) << "after the release of 0x" << std::hex << c.mask;
  }
  JOYINFOEX info;
  ASSERT_EQ(Read(driver, 0, info), JOYERR_NOERROR);
  EXPECT_EQ(info.dwButtonNumber, 0u);
  EXPECT_EQ(info.dwPOV, static_cast<DWORD>(JOY_POVCENTERED));
  // The axes rest at 128 of 0..255: the middle, give or take one step of 257.
  for (DWORD axis : {info.dwXpos, info.dwYpos, info.dwZpos, info.dwRpos, info.dwUpos, info.dwVpos})
    EXPECT_NEAR(static_cast<double>(axis), 32768.0, 257.0);
}

TEST_P(KernelJoystickTest, AnUnpluggedKitIsGoneAndIsReadAgainOncePluggedBackIn) {
  auto kit = Plug(DeviceKind::Kit);
  LinuxJoystickDriver driver;
  JOYINFOEX info;
  ASSERT_EQ(Read(driver, 0, info), JOYERR_NOERROR);
  ASSERT_TRUE(kit->Set({2}, true));
  ASSERT_TRUE(ButtonsBecome(driver, 0, 0x2));
  kit.reset();  // unplugged with the pad held down
  EXPECT_TRUE(WaitFor([&] { return Read(driver, 0, info) == JOYERR_UNPLUGGED; }));
  kit = Plug(DeviceKind::Kit);
  EXPECT_TRUE(WaitFor([&] { return Read(driver, 0, info) == JOYERR_NOERROR; }));
  EXPECT_EQ(info.dwButtons, 0u) << "the held pad came back pressed";
  ASSERT_TRUE(kit->Set({4}, true));
  EXPECT_TRUE(ButtonsBecome(driver, 0, 0x8));
}

// A device before the kit that goes away must not take the kit's number with it.
TEST_P(KernelJoystickTest, TheKitKeepsItsNumberWhenAGamePadBeforeItIsUnplugged) {
  auto pad = Plug(DeviceKind::Pad);
  auto kit = Plug(DeviceKind::Kit);
  LinuxJoystickDriver driver;
  JOYCAPSA caps;
  ASSERT_EQ(Caps(driver, 1, caps), JOYERR_NOERROR);
  ASSERT_STREQ(caps.szPname, vm::kKitName);
  pad.reset();
  JOYINFOEX info;
  // Until SDL has seen the pad go, its number reads as unplugged on any backend.
  ASSERT_TRUE(WaitFor([&] {
    Read(driver, 1, info);
    return SDL_NumJoysticks() == 1;
  }));
  EXPECT_EQ(Read(driver, 0, info), JOYERR_UNPLUGGED);
  ASSERT_TRUE(kit->Set({5}, true));
  EXPECT_TRUE(ButtonsBecome(driver, 1, 0x10));
}

INSTANTIATE_TEST_SUITE_P(Buses, KernelJoystickTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

}  // namespace
}  // namespace pw
