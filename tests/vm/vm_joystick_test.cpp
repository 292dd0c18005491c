// LinuxJoystickDriver against real kernel devices: the kit among other joysticks, its
// buttons through evdev, and unplugging; each made through uinput and, as a USB kit comes
// through the HID layer (hid-generic's evdev node), through uhid. Runs where /dev/uinput
// and /dev/uhid are writable (the test machine, run-in-vm.sh) and skips elsewhere.
#include <SDL.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/linux_joystick.h"
#include "backends/linux/linux_key_sinks.h"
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
  // Axis 0..5 at value of 0..255.
  bool SetAxis(int axis, int value) {
    return FUinput ? FUinput->SetAxis(axis, value)
                   : FUhid->SetAxis(axis, static_cast<std::uint8_t>(value));
  }
  // The hat at 0..7 (up, then clockwise) or centred (-1).
  bool SetHat(int position) {
    return FUinput ? FUinput->SetHat(position) : FUhid->SetHat(position);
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

// A state of the wait and the position read, field for field.
void ExpectSame(const JOYINFOEX& state, const JOYINFOEX& read, const std::string& what) {
  EXPECT_EQ(state.dwXpos, read.dwXpos) << what;
  EXPECT_EQ(state.dwYpos, read.dwYpos) << what;
  EXPECT_EQ(state.dwZpos, read.dwZpos) << what;
  EXPECT_EQ(state.dwRpos, read.dwRpos) << what;
  EXPECT_EQ(state.dwUpos, read.dwUpos) << what;
  EXPECT_EQ(state.dwVpos, read.dwVpos) << what;
  EXPECT_EQ(state.dwButtons, read.dwButtons) << what;
  EXPECT_EQ(state.dwButtonNumber, read.dwButtonNumber) << what;
  EXPECT_EQ(state.dwPOV, read.dwPOV) << what;
}

// The next state the wait queues for device id, waited for up to 10 s.
std::optional<JOYINFOEX> NextState(InputWait& wait, UINT id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    JOYINFOEX state{};
    state.dwSize = sizeof state;
    if (wait.TakeState(id, &state)) return state;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    wait.Wait(id, 100);
  }
}

bool NoneQueued(InputWait& wait, UINT id) {
  JOYINFOEX state{};
  state.dwSize = sizeof state;
  return !wait.TakeState(id, &state);
}

// Every report of the kit is one state of the wait, and that state is what the position read
// (SDL) gives for the device in it: the buttons alone and together, each axis at its ends,
// the middle and points between, the hat's positions.
TEST_P(KernelJoystickTest, EachReportIsQueuedAsTheStateThePositionReadGives) {
  auto kit = Plug(DeviceKind::Kit);
  LinuxJoystickDriver driver;
  JOYINFOEX read;
  ASSERT_EQ(Read(driver, 0, read), JOYERR_NOERROR);
  const std::shared_ptr<InputWait> wait = driver.MakeInputWait();
  ASSERT_TRUE(wait->CanWait(0));
  wait->Watch(0);
  EXPECT_TRUE(NoneQueued(*wait, 0)) << "a state before any report";

  std::vector<std::pair<std::string, std::function<bool()>>> steps;
  for (int b = 1; b <= 16; ++b) {
    steps.emplace_back("press " + std::to_string(b), [&, b] { return kit->Set({b}, true); });
    steps.emplace_back("release " + std::to_string(b), [&, b] { return kit->Set({b}, false); });
  }
  std::vector<int> all;
  for (int b = 1; b <= 16; ++b) all.push_back(b);
  steps.emplace_back("press 1 to 16", [&] { return kit->Set(all, true); });
  steps.emplace_back("release 2 to 16", [&] {
    return kit->Set({all.begin() + 1, all.end()}, false);
  });
  steps.emplace_back("press 3 10 16", [&] { return kit->Set({3, 10, 16}, true); });
  steps.emplace_back("release all", [&] { return kit->Set(all, false); });
  for (int axis = 0; axis < 6; ++axis)
    for (int value : {0, 255, 128, 1, 64, 200, 254, 127}) {
      steps.emplace_back("axis " + std::to_string(axis) + " at " + std::to_string(value),
                         [&, axis, value] { return kit->SetAxis(axis, value); });
    }
  for (int position : {0, 1, 2, 3, 4, 5, 6, 7, -1, 4, -1})
    steps.emplace_back("hat at " + std::to_string(position),
                       [&, position] { return kit->SetHat(position); });

  for (const auto& [name, step] : steps) {
    ASSERT_TRUE(step()) << name;
    std::optional<JOYINFOEX> state = NextState(*wait, 0);
    ASSERT_TRUE(state) << "no state for " << name;
    // The kernel cuts a report of more changes than a frame holds into frames: a HID report
    // that releases fifteen pads comes as two. All of them are in the node by now.
    for (JOYINFOEX more{}; more.dwSize = sizeof more, wait->TakeState(0, &more);) {
      EXPECT_GT(std::popcount(state->dwButtons ^ more.dwButtons), 0)
          << "a repeated state, " << name;
      state = more;
    }
    ASSERT_EQ(Read(driver, 0, read), JOYERR_NOERROR);
    ExpectSame(*state, read, name);
  }
}

// A press and its release sent back to back, quicker than any read: two states, in order.
// Then a flood of reports that nothing reads overflows the wait's copy of the node
// (SYN_DROPPED): the states after it end at the device's true state, a pad held from before
// the flood included.
TEST_P(KernelJoystickTest, QuickHitsAreTwoStatesAndDroppedReportsResyncToTheDevice) {
  auto kit = Plug(DeviceKind::Kit);
  LinuxJoystickDriver driver;
  JOYINFOEX read;
  ASSERT_EQ(Read(driver, 0, read), JOYERR_NOERROR);
  const std::shared_ptr<InputWait> wait = driver.MakeInputWait();
  wait->Watch(0);
  // SDL's read can run ahead of the wait: the newest state the wait gives is that of the
  // newest frame it has read, not SDL's, until the wait reads the press.
  JOYINFOEX newest{};
  newest.dwSize = sizeof newest;
  ASSERT_TRUE(wait->NewestState(0, &newest)) << "the state at the watch";
  EXPECT_EQ(newest.dwButtons, 0u);
  ASSERT_TRUE(kit->Set({9}, true));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Read(driver, 0, read) == JOYERR_NOERROR && read.dwButtons == 0 &&
         std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(read.dwButtons, 0x100u) << "SDL reads the press";
  ASSERT_TRUE(wait->NewestState(0, &newest));
  EXPECT_EQ(newest.dwButtons, 0u) << "the wait has not read it yet";
  const std::optional<JOYINFOEX> pressed = NextState(*wait, 0);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->dwButtons, 0x100u);
  ASSERT_TRUE(wait->NewestState(0, &newest));
  EXPECT_EQ(newest.dwButtons, 0x100u) << "now it has";
  ASSERT_TRUE(kit->Set({9}, false));
  ASSERT_TRUE(NextState(*wait, 0));
  for (int b : {5, 1, 16}) {
    ASSERT_TRUE(kit->Set({b}, true));
    ASSERT_TRUE(kit->Set({b}, false));
    const std::optional<JOYINFOEX> down = NextState(*wait, 0);
    const std::optional<JOYINFOEX> up = NextState(*wait, 0);
    ASSERT_TRUE(down && up) << "hit of " << b;
    EXPECT_EQ(down->dwButtons, DWORD{1} << (b - 1)) << "hit of " << b;
    EXPECT_EQ(down->dwButtonNumber, 1u);
    EXPECT_EQ(up->dwButtons, 0u) << "hit of " << b;
    EXPECT_TRUE(NoneQueued(*wait, 0));
  }

  ASSERT_TRUE(kit->Set({3}, true));
  ASSERT_TRUE(kit->SetAxis(0, 0));
  constexpr int kFlood = 400;  // frames; the node's buffer holds some 128 events
  for (int i = 0; i < kFlood; ++i) ASSERT_TRUE(kit->Set({16}, i % 2 == 0));
  ASSERT_TRUE(kit->SetHat(2));
  ASSERT_TRUE(kit->Set({7}, true));
  int states = 0;
  JOYINFOEX last{};
  for (;;) {
    JOYINFOEX state{};
    state.dwSize = sizeof state;
    if (wait->TakeState(0, &state)) {
      last = state;
      ++states;
    } else if (wait->Wait(0, 300) == InputWait::Result::Time) {
      break;
    }
  }
  EXPECT_LT(states, kFlood) << "the flood did not overflow the node's buffer";
  EXPECT_EQ(last.dwButtons, 0x44u);
  EXPECT_EQ(last.dwPOV, 9000u);
  EXPECT_EQ(last.dwXpos, 0u);
  // Not compared with SDL's read here: SDL 2.26 reads the device at the SYN_REPORT after the
  // loss and then goes on with the events it had read with it, which are older (pad 16 then
  // reads pressed on the uhid kit until its next report).
}

// A joystick of another shape, through uinput: keys below the joystick codes and past them,
// axes beside two digital hats that SDL 2.26 leaves out (its check for hat codes reads the
// fields beside its hat table for them), an analog hat, which is axes. The wait must count
// them as SDL does (else it queues nothing) and give SDL's read for every report.
TEST(KernelOddJoystickTest, AnotherShapeIsFoldedAsSdlReadsIt) {
  if (access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is not writable here";
  libevdev* device = libevdev_new();
  libevdev_set_name(device, "Padwise Odd Stick");
  libevdev_set_id_bustype(device, BUS_USB);
  libevdev_set_id_vendor(device, 0x7a19);
  libevdev_set_id_product(device, 0x0001);
  libevdev_enable_event_type(device, EV_KEY);
  const unsigned keys[] = {BTN_TRIGGER, BTN_THUMB, KEY_A, BTN_TRIGGER_HAPPY1, BTN_SOUTH};
  for (unsigned k : keys) libevdev_enable_event_code(device, EV_KEY, k, nullptr);
  libevdev_enable_event_type(device, EV_ABS);
  const auto axis = [device](unsigned code, int minimum, int maximum, int fuzz = 0, int flat = 0) {
    input_absinfo info{};
    info.minimum = minimum;
    info.maximum = maximum;
    info.fuzz = fuzz;
    info.flat = flat;
    libevdev_enable_event_code(device, EV_ABS, code, &info);
  };
  axis(ABS_X, -100, 100);
  axis(ABS_Y, 0, 1023, 4, 16);
  axis(ABS_THROTTLE, 0, 255);
  axis(ABS_GAS, 0, 255);
  axis(ABS_PRESSURE, 0, 255);
  axis(ABS_TILT_X, -64, 63);
  for (unsigned h : {ABS_HAT0X, ABS_HAT0Y, ABS_HAT1X, ABS_HAT1Y}) axis(h, -1, 1);
  axis(ABS_HAT2X, -100, 100, 4, 8);
  libevdev_uinput* uinput = nullptr;
  ASSERT_EQ(libevdev_uinput_create_from_device(device, LIBEVDEV_UINPUT_OPEN_MANAGED, &uinput), 0);
  const auto send = [uinput](std::vector<std::array<int, 3>> events) {
    for (const auto& e : events)
      if (libevdev_uinput_write_event(uinput, static_cast<unsigned>(e[0]),
                                      static_cast<unsigned>(e[1]), e[2]) != 0)
        return false;
    return libevdev_uinput_write_event(uinput, EV_SYN, SYN_REPORT, 0) == 0;
  };

  LinuxJoystickDriver driver;
  JOYCAPSA caps{};
  ASSERT_TRUE(WaitFor([&] {
    caps = JOYCAPSA{};
    return driver.joyGetDevCapsA(0, &caps, sizeof caps) == JOYERR_NOERROR;
  }));
  ASSERT_STREQ(caps.szPname, "Padwise Odd Stick");
  const std::shared_ptr<InputWait> wait = driver.MakeInputWait();
  wait->Watch(0);
  const struct {
    const char* name;
    std::vector<std::array<int, 3>> events;
  } reports[] = {
      {"X", {{EV_ABS, ABS_X, -60}}},
      {"Y", {{EV_ABS, ABS_Y, 1000}}},
      {"throttle", {{EV_ABS, ABS_THROTTLE, 200}}},
      {"analog hat", {{EV_ABS, ABS_HAT2X, 90}}},
      {"first hat", {{EV_ABS, ABS_HAT0X, 1}}},
      {"KEY_A, the last button", {{EV_KEY, KEY_A, 1}}},
      {"BTN_TRIGGER_HAPPY1", {{EV_KEY, BTN_TRIGGER_HAPPY1, 1}}},
      {"BTN_SOUTH and BTN_THUMB", {{EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_THUMB, 1}}},
      {"gas, pressure, tilt and the second hat, with the trigger",
       {{EV_ABS, ABS_GAS, 250},
        {EV_ABS, ABS_PRESSURE, 250},
        {EV_ABS, ABS_TILT_X, 60},
        {EV_ABS, ABS_HAT1Y, 1},
        {EV_KEY, BTN_TRIGGER, 1}}},
  };
  for (const auto& report : reports) {
    ASSERT_TRUE(send(report.events)) << report.name;
    const std::optional<JOYINFOEX> state = NextState(*wait, 0);
    ASSERT_TRUE(state) << "no state for " << report.name;
    JOYINFOEX read{};
    read.dwSize = sizeof read;
    ASSERT_EQ(driver.joyGetPosEx(0, &read), JOYERR_NOERROR);
    ExpectSame(*state, read, report.name);
    EXPECT_TRUE(NoneQueued(*wait, 0)) << report.name;
  }
  libevdev_uinput_destroy(uinput);
  libevdev_free(device);
}

// SDL tells joysticks from other nodes by itself, udev's word unasked: Padwise's own virtual
// keyboard, there before the driver starts and plugged in after it, is none, and the kit
// plugged in after both is number 0.
TEST(KernelKeyboardTest, PadwisesKeyboardIsNoJoystickBeforeTheStartNorAfterIt) {
  if (access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is not writable here";
  std::string error;
  const auto before = MakeUinputSink("/dev/uinput", &error);
  ASSERT_NE(before, nullptr) << error;
  LinuxJoystickDriver driver;
  const auto after = MakeUinputSink("/dev/uinput", &error);
  ASSERT_NE(after, nullptr) << error;
  // SDL takes the notices of /dev/input in order: once it has the kit, it has looked at both.
  Device kit(Bus::Uinput, DeviceKind::Kit);
  JOYCAPSA caps{};
  ASSERT_TRUE(WaitFor([&] {
    caps = JOYCAPSA{};
    return driver.joyGetDevCapsA(0, &caps, sizeof caps) == JOYERR_NOERROR;
  }));
  EXPECT_STREQ(caps.szPname, vm::kKitName);
  EXPECT_EQ(driver.joyGetDevCapsA(1, &caps, sizeof caps), JOYERR_UNPLUGGED);
  EXPECT_EQ(SDL_NumJoysticks(), 1);
}

INSTANTIATE_TEST_SUITE_P(Buses, KernelJoystickTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

}  // namespace
}  // namespace pw
