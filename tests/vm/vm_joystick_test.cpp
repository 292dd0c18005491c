// LinuxJoystickDriver against real kernel devices made through uinput: the kit among other
// joysticks, its buttons through evdev, and unplugging. Runs where /dev/uinput is writable
// (the test machine, run-in-vm.sh) and skips elsewhere.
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

#include "backends/linux/linux_joystick.h"
#include "backends/linux/linux_uinput_devices.h"

namespace pw {
namespace {

using vm::DeviceKind;
using vm::UinputDevice;

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class KernelJoystickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is not writable here";
  }

  // Plugs a device in and waits for its event node.
  static std::unique_ptr<UinputDevice> Plug(DeviceKind kind) {
    auto device = std::make_unique<UinputDevice>(kind);
    EXPECT_TRUE(device->Ready()) << device->Error();
    EXPECT_FALSE(device->Node().empty());
    return device;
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

TEST_F(KernelJoystickTest, TheKitIsFoundAtItsNumberPastAGamePadPluggedInBeforeIt) {
  auto pad = Plug(DeviceKind::Pad);
  auto kit = Plug(DeviceKind::Kit);
  LinuxJoystickDriver driver;
  ASSERT_EQ(driver.Error(), "");
  JOYCAPSA caps;
  ASSERT_EQ(Caps(driver, 0, caps), JOYERR_NOERROR);
  EXPECT_STREQ(caps.szPname, vm::kPadName);
  EXPECT_EQ(caps.wNumButtons, 11u);
  ASSERT_EQ(Caps(driver, 1, caps), JOYERR_NOERROR);
  EXPECT_STREQ(caps.szPname, vm::kKitName);
  EXPECT_EQ(caps.wNumButtons, 16u);
  EXPECT_EQ(caps.wNumAxes, 6u);
  EXPECT_EQ(caps.wMid, 0x7a17);
  EXPECT_EQ(caps.wPid, 0x0420);
  EXPECT_EQ(Caps(driver, 2, caps), JOYERR_UNPLUGGED);
}

TEST_F(KernelJoystickTest, ReportsFromTheKernelReachTheButtons) {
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
}

TEST_F(KernelJoystickTest, AnUnpluggedKitIsGoneAndIsReadAgainOncePluggedBackIn) {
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
TEST_F(KernelJoystickTest, TheKitKeepsItsNumberWhenAGamePadBeforeItIsUnplugged) {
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

}  // namespace
}  // namespace pw
