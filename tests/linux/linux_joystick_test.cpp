// LinuxJoystickDriver against SDL virtual joysticks shaped like the drum kit.
#include "backends/linux/linux_joystick.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pw {
namespace {

// One SDL virtual joystick, plugged in on construction.
class VirtualJoystick {
 public:
  // The device is attached before it is opened, since the setters below need an open handle.
  // EXPECT is used because a fatal ASSERT cannot return from a constructor, so a failed attach is
  // reported and the test runs on.
  VirtualJoystick(int axes, int buttons, int hats, const char* name = "Virtual Kit") {
    SDL_VirtualJoystickDesc desc{};
    // SDL refuses a description whose version field does not match its own, so this must be set
    // before attaching.
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    FHandle = SDL_JoystickOpen(index);
    EXPECT_NE(FHandle, nullptr) << SDL_GetError();
    // The instance ID stays with this device, while its index shifts when a device before it goes.
    // Index() therefore searches by this ID every time.
    FInstance = SDL_JoystickInstanceID(FHandle);
  }
  ~VirtualJoystick() { Unplug(); }

  // Its place in SDL's list now; -1 once unplugged.
  int Index() const {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == FInstance) return i;
    return -1;
  }
  // After Unplug() the -1 turns into 4294967295 here, so tests that go on reading a pulled
  // device's number save it beforehand.
  UINT Id() const { return static_cast<UINT>(Index()); }

  // Safe to call twice: the null handle makes the destructor do nothing after an explicit call.
  // The index is looked up just before detaching, because other devices may have moved it since
  // construction.
  void Unplug() {
    if (FHandle == nullptr) return;
    const int index = Index();
    SDL_JoystickClose(FHandle);
    FHandle = nullptr;
    SDL_JoystickDetachVirtual(index);
  }

  // SDL holds values given to these setters until its next joystick update. The tests run no
  // update of their own, so a value shows up only if the driver's read brings it in.
  void Axis(int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(FHandle, axis, value); }
  void Button(int button, bool down) {
    SDL_JoystickSetVirtualButton(FHandle, button, down ? SDL_PRESSED : SDL_RELEASED);
  }
  void Hat(Uint8 value) { SDL_JoystickSetVirtualHat(FHandle, 0, value); }

 private:
  SDL_Joystick* FHandle = nullptr;
  SDL_JoystickID FInstance = -1;
};

// A request for every field, zeroed first. The size must be filled in, as the driver answers
// JOYERR_PARMS to a wrong one.
JOYINFOEX EmptyInfo() {
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  return info;
}

// The driver is a member, so it is built before the devices a test body makes and destroyed after
// them. Each test gets a new driver with no numbers handed out yet.
class SdlJoystickTest : public ::testing::Test {
 protected:
  // Runs before the first driver of the suite is built, so the hint is in place when SDL's
  // joystick support starts.
  static void SetUpTestSuite() {
    // Game controllers that HIDAPI would claim are no business of these tests.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  }

  JOYINFOEX Read(UINT id) {
    JOYINFOEX info = EmptyInfo();
    EXPECT_EQ(driver.joyGetPosEx(id, &info), JOYERR_NOERROR);
    return info;
  }

  LinuxJoystickDriver driver;
};

TEST_F(SdlJoystickTest, StartsWithoutError) {
  EXPECT_EQ(driver.Error(), "");
}

// SDL can install its own SIGINT and SIGTERM handlers when it starts. A null new action makes
// sigaction only report the current one, which must still be the default while the driver is
// alive.
TEST_F(SdlJoystickTest, LeavesTheProgramsSignalsAlone) {
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
  }
}

TEST_F(SdlJoystickTest, ScalesEachAxisToTheUnsignedRangeInOrder) {
  VirtualJoystick kit(6, 16, 1);
  // Each value is raised by 32768: -32768 gives 0, 12345 gives 45113 and 32767 gives 65535. The
  // steps -1, 0, 1 would reveal a dead zone or rounding at the centre, and six different values
  // reveal swapped axes.
  const Sint16 raw[6] = {-32768, -1, 0, 1, 12345, 32767};
  for (int i = 0; i < 6; ++i) kit.Axis(i, raw[i]);
  JOYINFOEX info = Read(kit.Id());
  EXPECT_EQ(info.dwXpos, 0u);
  EXPECT_EQ(info.dwYpos, 32767u);
  EXPECT_EQ(info.dwZpos, 32768u);
  EXPECT_EQ(info.dwRpos, 32769u);
  EXPECT_EQ(info.dwUpos, 45113u);
  EXPECT_EQ(info.dwVpos, 65535u);
}

TEST_F(SdlJoystickTest, ButtonsSetTheirBitsWhileDown) {
  VirtualJoystick kit(6, 16, 1);
  for (int button : {0, 3, 15}) kit.Button(button, true);
  JOYINFOEX info = Read(kit.Id());
  // Button n is bit n: 1 + 8 + 0x8000 for buttons 0, 3 and 15. dwButtonNumber is how many are
  // down, not which one.
  EXPECT_EQ(info.dwButtons, 0x8009u);
  EXPECT_EQ(info.dwButtonNumber, 3u);

  kit.Button(3, false);
  EXPECT_EQ(Read(kit.Id()).dwButtons, 0x8001u);
  for (int button : {0, 15}) kit.Button(button, false);
  info = Read(kit.Id());
  EXPECT_EQ(info.dwButtons, 0u);
  EXPECT_EQ(info.dwButtonNumber, 0u);
}

TEST_F(SdlJoystickTest, TheFirstHatIsThePointOfViewInHundredthsOfADegree) {
  VirtualJoystick kit(6, 16, 1);
  // Angles run clockwise from up in steps of 45 degrees, so right-down is 13500. Up is 0, which is
  // why the centre needs a value of its own.
  const struct {
    Uint8 hat;
    DWORD pov;
  } cases[] = {
      {SDL_HAT_UP, 0},
      {SDL_HAT_RIGHTUP, 4500},
      {SDL_HAT_RIGHT, 9000},
      {SDL_HAT_RIGHTDOWN, 13500},
      {SDL_HAT_DOWN, 18000},
      {SDL_HAT_LEFTDOWN, 22500},
      {SDL_HAT_LEFT, 27000},
      {SDL_HAT_LEFTUP, 31500},
      {SDL_HAT_CENTERED, JOY_POVCENTERED},
  };
  for (const auto& c : cases) {
    kit.Hat(c.hat);
    EXPECT_EQ(Read(kit.Id()).dwPOV, c.pov) << "hat " << int{c.hat};
  }
}

TEST_F(SdlJoystickTest, WithoutAHatThePointOfViewIsCentred) {
  // A zero left in dwPOV would read as a hat held up, so a device without one must report the
  // centre.
  VirtualJoystick pad(2, 4, 0);
  EXPECT_EQ(Read(pad.Id()).dwPOV, JOY_POVCENTERED);
}

TEST_F(SdlJoystickTest, CapabilitiesOfTheKit) {
  VirtualJoystick kit(6, 16, 1, "Virtual Kit");
  JOYCAPSA caps{};
  ASSERT_EQ(driver.joyGetDevCapsA(kit.Id(), &caps, sizeof caps), JOYERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Virtual Kit");
  EXPECT_EQ(caps.wNumButtons, 16u);
  EXPECT_EQ(caps.wNumAxes, 6u);
  EXPECT_EQ(caps.wMaxAxes, 6u);
  EXPECT_EQ(caps.wMaxButtons, 32u);
  // X and Y have no capability bit, so six axes give four bits plus the one for the hat. The
  // comparison is exact: an extra bit fails too.
  EXPECT_EQ(caps.wCaps, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV | JOYCAPS_HASPOV);
  // Minimum and maximum alternate, so the loop takes two entries at a time and i / 2 is the axis.
  const UINT ranges[12] = {caps.wXmin, caps.wXmax, caps.wYmin, caps.wYmax, caps.wZmin, caps.wZmax,
                           caps.wRmin, caps.wRmax, caps.wUmin, caps.wUmax, caps.wVmin, caps.wVmax};
  for (int i = 0; i < 12; i += 2) {
    EXPECT_EQ(ranges[i], 0u) << "axis " << i / 2;
    EXPECT_EQ(ranges[i + 1], 65535u) << "axis " << i / 2;
  }
}

TEST_F(SdlJoystickTest, CapabilityBitsAndCountsFollowTheDevice) {
  // From the third axis on, each adds its bit. The last row exceeds the limits: 8 axes and 40
  // buttons are reported as 6 and 32.
  const struct {
    int axes, buttons, hats;
    UINT caps, num_axes, num_buttons;
  } cases[] = {
      {2, 4, 0, 0, 2, 4},
      {3, 8, 0, JOYCAPS_HASZ, 3, 8},
      {4, 8, 1, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASPOV, 4, 8},
      {5, 8, 0, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU, 5, 8},
      {8, 40, 2, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV | JOYCAPS_HASPOV, 6, 32},
  };
  for (const auto& c : cases) {
    VirtualJoystick device(c.axes, c.buttons, c.hats);
    JOYCAPSA caps{};
    ASSERT_EQ(driver.joyGetDevCapsA(device.Id(), &caps, sizeof caps), JOYERR_NOERROR);
    SCOPED_TRACE(::testing::Message()
                 << c.axes << " axes, " << c.buttons << " buttons, " << c.hats << " hats");
    EXPECT_EQ(caps.wCaps, c.caps);
    EXPECT_EQ(caps.wNumAxes, c.num_axes);
    EXPECT_EQ(caps.wNumButtons, c.num_buttons);
  }
}

TEST_F(SdlJoystickTest, ALongNameIsCutToFitWithItsTerminator) {
  VirtualJoystick kit(6, 16, 1, "A drum kit with a name far longer than thirty-one bytes");
  JOYCAPSA caps{};
  ASSERT_EQ(driver.joyGetDevCapsA(kit.Id(), &caps, sizeof caps), JOYERR_NOERROR);
  // The 31 characters expected here and a terminator fill the field. strnlen keeps the read inside
  // it, so a lost terminator fails the comparison instead of running on.
  EXPECT_EQ(std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname)),
            "A drum kit with a name far long");
}

TEST_F(SdlJoystickTest, AnAbsentDeviceFailsAndLeavesBothBuffersUntouched) {
  // With no gaps in the numbering, the device count is the first free number. It must stay below
  // 16, or the answer would be JOYERR_PARMS instead of JOYERR_UNPLUGGED.
  const UINT absent = static_cast<UINT>(SDL_NumJoysticks());
  ASSERT_LT(absent, 16u);
  JOYINFOEX info = EmptyInfo();
  // The fill starts after the size and flags, which must stay valid for the call to get as far as
  // looking for the device. A nonzero pattern also exposes a driver that clears the buffer before
  // failing.
  std::memset(&info.dwXpos, 0xA5, sizeof info - offsetof(JOYINFOEX, dwXpos));
  const JOYINFOEX before = info;
  EXPECT_EQ(driver.joyGetPosEx(absent, &info), JOYERR_UNPLUGGED);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

  JOYCAPSA caps;
  std::memset(&caps, 0x5A, sizeof caps);
  const JOYCAPSA caps_before = caps;
  EXPECT_EQ(driver.joyGetDevCapsA(absent, &caps, sizeof caps), JOYERR_UNPLUGGED);
  EXPECT_EQ(std::memcmp(&caps, &caps_before, sizeof caps), 0);
}

TEST_F(SdlJoystickTest, NumbersBeyondSixteenAndWrongSizesAreRefused) {
  VirtualJoystick kit(6, 16, 1);
  JOYINFOEX info = EmptyInfo();
  // Numbers count from 0, so 15 is the last valid one and 16 the first refused. The kit is plugged
  // in so that the calls below have only their size wrong.
  EXPECT_EQ(driver.joyGetPosEx(16, &info), JOYERR_PARMS);
  info.dwSize = 40;
  EXPECT_EQ(driver.joyGetPosEx(kit.Id(), &info), JOYERR_PARMS);
  JOYCAPSA caps{};
  EXPECT_EQ(driver.joyGetDevCapsA(kit.Id(), &caps, 100), JOYERR_PARMS);
}

TEST_F(SdlJoystickTest, AKitUnpluggedAndPluggedBackInIsReadAgain) {
  auto kit = std::make_unique<VirtualJoystick>(6, 16, 1);
  const UINT id = kit->Id();
  kit->Button(0, true);
  EXPECT_EQ(Read(id).dwButtons, 1u);

  kit->Unplug();
  JOYINFOEX info = EmptyInfo();
  info.dwButtons = 0xDEAD;
  EXPECT_EQ(driver.joyGetPosEx(id, &info), JOYERR_UNPLUGGED);
  EXPECT_EQ(info.dwButtons, 0xDEADu);

  // The new device is made before the old object is destroyed, but that one is already unplugged,
  // so only one kit is attached.
  kit = std::make_unique<VirtualJoystick>(6, 16, 1);
  ASSERT_EQ(kit->Id(), id);
  kit->Button(2, true);
  // Only bit 2 is set: button 0, down when the old kit was pulled, is not carried over.
  EXPECT_EQ(Read(id).dwButtons, 4u);
}

TEST_F(SdlJoystickTest, TheKitKeepsItsNumberWhenAGamePadBeforeItGoes) {
  VirtualJoystick pad(2, 4, 0, "Pad");
  VirtualJoystick kit(6, 16, 1, "Kit");
  const UINT pad_id = pad.Id();
  const UINT kit_id = kit.Id();
  // Id() is the place in SDL's list, which matches the driver's number only until a device before
  // it goes. After the pull below, kit.Id() would equal pad_id, so the saved numbers are used from
  // here on.
  ASSERT_EQ(kit_id, pad_id + 1);
  kit.Button(1, true);
  EXPECT_EQ(Read(kit_id).dwButtons, 2u);

  pad.Unplug();
  kit.Button(4, true);
  // Button 1 is still held and button 4 joins it: 0x02 + 0x10.
  EXPECT_EQ(Read(kit_id).dwButtons, 0x12u);
  JOYINFOEX info = EmptyInfo();
  EXPECT_EQ(driver.joyGetPosEx(pad_id, &info), JOYERR_UNPLUGGED);

  // A new pad fills the free number; the kit's number still reads the kit.
  VirtualJoystick other(2, 4, 0, "Other pad");
  // SDL now lists the kit first and this pad second, the reverse of the driver's numbers.
  // Different buttons are down on each, so the two reads cannot be mistaken for one another.
  other.Button(0, true);
  EXPECT_EQ(Read(kit_id).dwButtons, 0x12u);
  EXPECT_EQ(Read(pad_id).dwButtons, 1u);
}

// Plugs and pulls devices by name and checks which device answers under each number, as
// the names in their capabilities show.
TEST(SdlJoystickNumbering, DevicesKeepTheirNumbersAndNewOnesTakeTheLowestFree) {
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  struct Step {
    char op;                         // '+' plug, '-' pull, '=' check
    std::vector<std::string> names;  // what '+'/'-' act on; what '=' expects ("" for none)
  };
  // The driver is asked only at '=' steps, so a '-' followed directly by '+' happens unseen. In
  // the gap-filling case a, b, kit and c hold 0 to 3; pulling a and c frees 0 and 3, and d, e and
  // f then take 0, 3 and 4. A trailing "" checks that nothing answers past the last device.
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a game pad before the kit goes",
       {{'+', {"pad", "kit"}}, {'=', {"pad", "kit"}}, {'-', {"pad"}}, {'=', {"", "kit", ""}}}},
      {"a pad plugged later takes the pad's old number, not the kit's",
       {{'+', {"pad", "kit"}},
        {'=', {"pad", "kit"}},
        {'-', {"pad"}},
        {'=', {"", "kit"}},
        {'+', {"pad2"}},
        {'=', {"pad2", "kit", ""}}}},
      {"a pad plugged while nobody looked still gets the lowest free number",
       {{'+', {"pad", "kit"}},
        {'=', {"pad", "kit"}},
        {'-', {"pad"}},
        {'+', {"pad2"}},
        {'=', {"pad2", "kit", ""}}}},
      {"the kit pulled and plugged back takes the lowest free number",
       {{'+', {"pad", "kit", "pad2"}},
        {'=', {"pad", "kit", "pad2"}},
        {'-', {"kit"}},
        {'=', {"pad", "", "pad2"}},
        {'+', {"kit2"}},
        {'=', {"pad", "kit2", "pad2", ""}}}},
      {"several new devices fill the gaps from the lowest, in SDL's order",
       {{'+', {"a", "b", "kit", "c"}},
        {'=', {"a", "b", "kit", "c"}},
        {'-', {"a", "c"}},
        {'=', {"", "b", "kit", ""}},
        {'+', {"d", "e", "f"}},
        {'=', {"d", "b", "kit", "e", "f", ""}}}},
      {"every device gone: numbers start again from the first",
       {{'+', {"pad", "kit"}},
        {'=', {"pad", "kit"}},
        {'-', {"pad", "kit"}},
        {'=', {"", ""}},
        {'+', {"kit2"}},
        {'=', {"kit2", ""}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own driver, declared before the devices so that they are unplugged first
    // when the case ends. The next case then starts with none of them attached.
    LinuxJoystickDriver driver;
    std::map<std::string, std::unique_ptr<VirtualJoystick>> devices;
    for (const Step& step : c.steps) {
      // A check loops over an empty list, since its names would otherwise reach the erase below
      // and pull the devices it is about to look for.
      for (const std::string& name : step.op == '=' ? std::vector<std::string>{} : step.names) {
        if (step.op == '+')
          devices[name] = std::make_unique<VirtualJoystick>(2, 4, 0, name.c_str());
        else
          devices.erase(name);
      }
      if (step.op != '=') continue;
      for (UINT id = 0; id < step.names.size(); ++id) {
        JOYCAPSA caps{};
        const MMRESULT result = driver.joyGetDevCapsA(id, &caps, sizeof caps);
        // A failed call counts as an empty name, which is how a step writes a number without a
        // device.
        const std::string name = result == JOYERR_NOERROR ? caps.szPname : "";
        EXPECT_EQ(name, step.names[id]) << "number " << id;
        JOYINFOEX info = EmptyInfo();
        // The position read must agree with the capabilities on whether a device is there.
        EXPECT_EQ(driver.joyGetPosEx(id, &info) == JOYERR_NOERROR, !name.empty())
            << "number " << id;
      }
    }
  }
}

}  // namespace
}  // namespace pw
