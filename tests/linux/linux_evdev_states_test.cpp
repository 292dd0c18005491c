// The folding of a joystick's evdev events into the states SDL 2.26 gives for them, over
// tables of event sequences: the expected positions are SDL's own arithmetic (its float
// scaling, its filters) worked out by hand, not this code's.
#include "backends/linux/linux_evdev_states.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace pw {
namespace {

input_absinfo Range(int minimum, int maximum, int value = 0, int fuzz = 0, int flat = 0) {
  input_absinfo info{};
  info.minimum = minimum;
  info.maximum = maximum;
  info.value = value;
  info.fuzz = fuzz;
  info.flat = flat;
  return info;
}

// The kit as the test machine makes it: 16 joystick buttons, X..Rz of 0..255, one hat.
EvdevCapabilities Kit() {
  EvdevCapabilities caps;
  for (int b = 0; b < 16; ++b) caps.keys[BTN_JOYSTICK + b] = true;
  for (int a : {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ}) {
    caps.abs[a] = true;
    caps.absinfo[a] = Range(0, 255, 128);
  }
  for (int a : {ABS_HAT0X, ABS_HAT0Y}) {
    caps.abs[a] = true;
    caps.absinfo[a] = Range(-1, 1);
  }
  return caps;
}

EvdevSnapshot Resting(const EvdevCapabilities& caps) {
  EvdevSnapshot now;
  for (int a = 0; a < ABS_CNT; ++a)
    if (caps.abs[a]) now.abs[a] = caps.absinfo[a].value;
  return now;
}

struct Event {
  int type;
  int code;
  int value;
};
constexpr Event kSyn{EV_SYN, SYN_REPORT, 0};

Event Key(int code, int value) {
  return {EV_KEY, code, value};
}
Event Abs(int code, int value) {
  return {EV_ABS, code, value};
}

// What a state must read; the axes only where given.
struct Want {
  Want(DWORD b = 0, DWORD p = JOY_POVCENTERED) : buttons(b), pov(p) {}
  Want(DWORD b, DWORD p, const std::array<DWORD, 6>& a) : buttons(b), pov(p), axes(a) {}
  DWORD buttons;
  DWORD pov;
  std::optional<std::array<DWORD, 6>> axes;
};

struct Case {
  std::string name;
  EvdevCapabilities caps;
  std::vector<Event> events;
  std::vector<Want> states;  // one for each frame that changed something, in order
};

void Check(const JOYINFOEX& got, const Want& want, const std::string& where) {
  EXPECT_EQ(got.dwButtons, want.buttons) << where;
  int down = 0;
  for (int b = 0; b < 32; ++b) down += (want.buttons >> b) & 1;
  EXPECT_EQ(got.dwButtonNumber, static_cast<DWORD>(down)) << where;
  EXPECT_EQ(got.dwPOV, want.pov) << where;
  if (want.axes) {
    const std::array<DWORD, 6> axes = {got.dwXpos, got.dwYpos, got.dwZpos,
                                       got.dwRpos, got.dwUpos, got.dwVpos};
    EXPECT_EQ(axes, *want.axes) << where;
  }
}

// Feeds the events and collects a state at each Step::State.
std::vector<JOYINFOEX> Fold(LinuxEvdevStates& states, const std::vector<Event>& events) {
  std::vector<JOYINFOEX> got;
  for (const Event& e : events) {
    input_event event{};
    event.type = static_cast<__u16>(e.type);
    event.code = static_cast<__u16>(e.code);
    event.value = e.value;
    const LinuxEvdevStates::Step step = states.Feed(event);
    EXPECT_NE(step, LinuxEvdevStates::Step::Resync) << "no SYN_DROPPED in these events";
    if (step == LinuxEvdevStates::Step::State) got.push_back(states.State());
  }
  return got;
}

constexpr DWORD kMid = 32896;  // 128 of 0..255

// From the resting state of caps, the events fold into exactly the states wanted.
void ExpectFolds(LinuxEvdevStates& states, const EvdevCapabilities& caps,
                 const std::vector<Event>& events, const std::vector<Want>& wanted,
                 const std::string& name) {
  states.Start(Resting(caps), nullptr);
  const std::vector<JOYINFOEX> got = Fold(states, events);
  ASSERT_EQ(got.size(), wanted.size()) << name;
  for (std::size_t i = 0; i < got.size(); ++i)
    Check(got[i], wanted[i], name + ", state " + std::to_string(i + 1));
}

TEST(LinuxEvdevStatesTest, FramesBecomeSdlsStatesInOrder) {
  const int b1 = BTN_JOYSTICK;
  const std::array<DWORD, 6> rest = {kMid, kMid, kMid, kMid, kMid, kMid};
  EvdevCapabilities twoHats = Kit();
  for (int a : {ABS_HAT1X, ABS_HAT1Y}) {
    twoHats.abs[a] = true;
    twoHats.absinfo[a] = Range(-1, 1);
  }
  const Case cases[] = {
      {"press and release, back to back",
       Kit(),
       {Key(b1, 1), kSyn, Key(b1, 0), kSyn},
       {{0x1, JOY_POVCENTERED, rest}, {0, JOY_POVCENTERED, rest}}},
      {"buttons 1 and 16 and 10 in one frame",
       Kit(),
       {Key(b1, 1), Key(b1 + 15, 1), Key(b1 + 9, 1), kSyn, Key(b1 + 15, 0), kSyn},
       {{0x8201}, {0x0201}}},
      {"a press and its release in one frame change nothing",
       Kit(),
       {Key(b1, 1), Key(b1, 0), kSyn, Key(b1 + 1, 1), kSyn},
       {{0x2}}},
      {"a frame that changes nothing, and a key repeat, give no state",
       Kit(),
       {kSyn, {EV_MSC, MSC_SCAN, 9}, kSyn, Key(b1 + 2, 1), kSyn, Key(b1 + 2, 2), kSyn},
       {{0x4}}},
      {"axes at their ends, the middle and between",
       Kit(),
       {Abs(ABS_X, 0), Abs(ABS_Y, 255), Abs(ABS_Z, 1), Abs(ABS_RX, 254), Abs(ABS_RY, 200), kSyn,
        Abs(ABS_X, 127), Abs(ABS_RZ, 0), kSyn},
       {{0, JOY_POVCENTERED, std::array<DWORD, 6>{0, 65535, 257, 65278, 51400, kMid}},
        {0, JOY_POVCENTERED, std::array<DWORD, 6>{32639, 65535, 257, 65278, 51400, 0}}}},
      {"SDL leaves a first small move from the start out",
       Kit(),
       {Abs(ABS_X, 129), kSyn, Abs(ABS_X, 140), kSyn, Abs(ABS_X, 129), kSyn},
       {{0, JOY_POVCENTERED, std::array<DWORD, 6>{35980, kMid, kMid, kMid, kMid, kMid}},
        {0, JOY_POVCENTERED, std::array<DWORD, 6>{33153, kMid, kMid, kMid, kMid, kMid}}}},
      {"the hat's eight positions and the centre",
       Kit(),
       {Abs(ABS_HAT0Y, -1), kSyn, Abs(ABS_HAT0X, 1), kSyn, Abs(ABS_HAT0Y, 0), kSyn,
        Abs(ABS_HAT0Y, 1), kSyn, Abs(ABS_HAT0X, 0), kSyn, Abs(ABS_HAT0X, -1), kSyn,
        Abs(ABS_HAT0Y, 0), kSyn, Abs(ABS_HAT0Y, -1), kSyn, Abs(ABS_HAT0X, 0), Abs(ABS_HAT0Y, 0),
        kSyn},
       {{0, 0},
        {0, 4500},
        {0, 9000},
        {0, 13500},
        {0, 18000},
        {0, 22500},
        {0, 27000},
        {0, 31500},
        {0, JOY_POVCENTERED}}},
      {"only the first hat is the point of view",
       twoHats,
       {Abs(ABS_HAT1X, 1), kSyn, Abs(ABS_HAT0X, -1), kSyn},
       {{0, 27000}}},
  };
  for (const Case& c : cases) {
    LinuxEvdevStates states(c.caps);
    ExpectFolds(states, c.caps, c.events, c.states, c.name);
  }
}

// Which codes SDL counts, in which order; a table of devices and what one event each moves.
TEST(LinuxEvdevStatesTest, ButtonsAxesAndHatsAreCountedAndOrderedAsSdlDoes) {
  EvdevCapabilities keys;
  for (int k : {KEY_A, BTN_A, BTN_TRIGGER_HAPPY1, BTN_TRIGGER}) keys.keys[k] = true;

  // X, throttle, an analog third hat and gas and pressure beside two digital hats: SDL's
  // check for hat codes reads the second hat's number for gas and the first hat's deadzone
  // flag for pressure, so both are no axes; the analog hat's codes are axes.
  EvdevCapabilities odd;
  const auto axis = [&odd](int code, input_absinfo info) {
    odd.abs[code] = true;
    odd.absinfo[code] = info;
  };
  odd.keys[BTN_TRIGGER] = true;
  axis(ABS_X, Range(-100, 100));
  axis(ABS_THROTTLE, Range(0, 1023));
  axis(ABS_GAS, Range(0, 255));
  axis(ABS_PRESSURE, Range(0, 255));
  for (int h : {ABS_HAT0X, ABS_HAT0Y, ABS_HAT1X, ABS_HAT1Y}) axis(h, Range(-1, 1));
  axis(ABS_HAT2X, Range(-100, 100, 0, 4, 8));
  EvdevCapabilities digital = odd;
  digital.digitalHats = true;
  EvdevCapabilities deadzones = Kit();
  for (int a : {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ}) deadzones.absinfo[a].flat = 15;
  deadzones.axisDeadzones = true;

  const struct {
    std::string name;
    EvdevCapabilities caps;
    int buttons, axes, hats;
    std::vector<Event> events;
    std::vector<Want> states;
  } cases[] = {
      {"joystick codes first, then those below them",
       keys,
       4,
       0,
       0,
       {Key(KEY_A, 1), kSyn, Key(BTN_TRIGGER_HAPPY1, 1), kSyn, Key(BTN_TRIGGER, 1), kSyn},
       {{0x8}, {0xc}, {0xd}}},
      // X's 0 of -100..100 is 32767 in SDL's float arithmetic; the throttle rests at its end.
      {"odd axes",
       odd,
       1,
       3,
       2,
       {Abs(ABS_X, -33), Abs(ABS_THROTTLE, 512), kSyn, Abs(ABS_GAS, 255), Abs(ABS_PRESSURE, 255),
        kSyn, Abs(ABS_HAT2X, 100), Abs(ABS_HAT1Y, 1), kSyn},
       {{0, JOY_POVCENTERED, std::array<DWORD, 6>{21954, 32800, 32767, 0, 0, 0}},
        {0, JOY_POVCENTERED, std::array<DWORD, 6>{21954, 32800, 65535, 0, 0, 0}}}},
      {"every hat digital by the hint",
       digital,
       1,
       2,
       3,
       {Abs(ABS_HAT2X, 100), kSyn, Abs(ABS_HAT0Y, -1), kSyn},
       {{0, 0}}},
      {"the deadzone hint's correction",
       deadzones,
       16,
       6,
       1,
       {Abs(ABS_X, 0), Abs(ABS_Y, 255), Abs(ABS_Z, 140), Abs(ABS_RX, 200), kSyn},
       {{0, JOY_POVCENTERED, std::array<DWORD, 6>{0, 65535, 32768, 52092, 32768, 32768}}}},
  };
  for (const auto& c : cases) {
    LinuxEvdevStates states(c.caps);
    EXPECT_EQ(states.Buttons(), c.buttons) << c.name;
    EXPECT_EQ(states.Axes(), c.axes) << c.name;
    EXPECT_EQ(states.Hats(), c.hats) << c.name;
    ExpectFolds(states, c.caps, c.events, c.states, c.name);
  }
}

// Where SDL has the device open already, its record of each axis is where the folding begins:
// an axis SDL saw move is followed exactly, one it did not is held at its start.
TEST(LinuxEvdevStatesTest, SdlsRecordOfTheAxesAtTheStartIsKept) {
  LinuxEvdevStates states(Kit());
  std::array<SdlAxisRecord, 6> records{};
  for (SdlAxisRecord& r : records) r = {true, false, false, 128, 128};
  records[1] = {true, true, true, 128, 1413};  // Y moved (to 133 of 255) since SDL opened it
  EvdevSnapshot now = Resting(Kit());
  now.abs[ABS_Y] = 133;
  states.Start(now, records.data());
  EXPECT_EQ(states.State().dwYpos, 34181u);
  const std::vector<JOYINFOEX> got =
      Fold(states, {Abs(ABS_X, 129), kSyn, Abs(ABS_Y, 129), kSyn, Abs(ABS_X, 0), kSyn});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dwXpos, kMid);
  EXPECT_EQ(got[0].dwYpos, 33153u);
  EXPECT_EQ(got[1].dwXpos, 0u);
}

// An axis that rests at an end (a trigger) at SDL's open takes its first value near the
// middle as its start, unfiltered.
TEST(LinuxEvdevStatesTest, AnAxisThatStartsAtAnEndTakesItsFirstValueNearTheMiddle) {
  LinuxEvdevStates states(Kit());
  EvdevSnapshot now = Resting(Kit());
  now.abs[ABS_Z] = 0;
  states.Start(now, nullptr);
  EXPECT_EQ(states.State().dwZpos, 0u);
  const std::vector<JOYINFOEX> got =
      Fold(states, {Abs(ABS_Z, 129), kSyn, Abs(ABS_Z, 130), kSyn, Abs(ABS_Z, 200), kSyn});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dwZpos, 33153u);
  EXPECT_EQ(got[1].dwZpos, 51400u);
}

// SYN_DROPPED: the frame it cuts and the events up to the next SYN_REPORT give no state; the
// device's state read then does, and the events after it follow on from there.
TEST(LinuxEvdevStatesTest, AfterDroppedEventsTheStateIsReadFromTheDevice) {
  const int b1 = BTN_JOYSTICK;
  LinuxEvdevStates states(Kit());
  states.Start(Resting(Kit()), nullptr);
  const auto feed = [&states](Event e) {
    input_event event{};
    event.type = static_cast<__u16>(e.type);
    event.code = static_cast<__u16>(e.code);
    event.value = e.value;
    return states.Feed(event);
  };
  using Step = LinuxEvdevStates::Step;
  EXPECT_EQ(feed(Key(b1, 1)), Step::None);
  EXPECT_EQ(feed({EV_SYN, SYN_DROPPED, 0}), Step::None);
  EXPECT_EQ(feed(Key(b1 + 1, 1)), Step::None);
  EXPECT_EQ(feed(Abs(ABS_HAT0X, 1)), Step::None);
  EXPECT_EQ(feed(kSyn), Step::Resync);
  EvdevSnapshot device = Resting(Kit());
  device.keys[b1 + 4] = true;
  device.abs[ABS_X] = 255;
  device.abs[ABS_HAT0Y] = 1;
  states.Resync(device);
  Check(states.State(), {0x10, 18000, std::array<DWORD, 6>{65535, kMid, kMid, kMid, kMid, kMid}},
        "resynced");
  EXPECT_EQ(feed(Key(b1 + 4, 0)), Step::None);
  EXPECT_EQ(feed(kSyn), Step::State);
  Check(states.State(), {0, 18000}, "after the resync");
}

}  // namespace
}  // namespace pw
