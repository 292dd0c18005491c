/*
 * Runs a polling joystick component on simulated devices and checks what its worker thread does in
 * each cycle: read the device, report axis, button and point-of-view changes, then pause. One
 * fixture replaces the driver, the clock and the component with versions that write to one shared
 * list, so the order of work across them can be compared as text. The other tests read recorded
 * events from a log. The stepped clock holds the worker in its pause, so a test changes the device
 * there and then lets one cycle run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/sim/sim_platform.h"
#include "components/Jstick.h"
#include "poll_fixture.h"

namespace pw {
namespace {

using test::ButtonReport;
using test::Gate;
using test::PollTest;
using Lines = std::vector<std::string>;

// What the worker did, in order, as seen by the platform and the event operations.
class Sequence {
 public:
  // The worker adds lines while the test thread takes them, so both sides lock the same mutex.
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(FMutex);
    FLines.push_back(std::move(line));
  }
  Lines Take() {
    std::lock_guard<std::mutex> lock(FMutex);
    // Taking empties the list, so each expectation covers only what happened since the previous
    // Take.
    return std::exchange(FLines, {});
  }

 private:
  std::mutex FMutex;
  Lines FLines;
};

class LoggingJoysticks : public SimJoystickDriver {
 public:
  explicit LoggingJoysticks(Sequence& seq) : FSeq(seq) {}
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override {
    FSeq.Add("read " + std::to_string(uJoyID));
    return SimJoystickDriver::joyGetPosEx(uJoyID, pji);
  }
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override {
    FSeq.Add("caps " + std::to_string(uJoyID));
    return SimJoystickDriver::joyGetDevCapsA(uJoyID, pjc, cbjc);
  }

 private:
  Sequence& FSeq;
};

class LoggingClock : public SimClock {
 public:
  explicit LoggingClock(Sequence& seq) : FSeq(seq) {}
  void Sleep(DWORD ms) override {
    // Logged before the base call, which holds a stepped worker: a test that returns from
    // WaitForSleeps expects this line to be there already.
    FSeq.Add("sleep " + std::to_string(ms));
    SimClock::Sleep(ms);
  }
  void BeginFinePacing() override {
    FSeq.Add("begin pacing");
    SimClock::BeginFinePacing();
  }
  void EndFinePacing() override {
    FSeq.Add("end pacing");
    SimClock::EndFinePacing();
  }

 private:
  Sequence& FSeq;
};

class LoggingJstick : public TJstick {
 public:
  LoggingJstick(const Platform& p, Sequence& seq) : TJstick(nullptr, p), FSeq(seq) {}
  // Polling is stopped while this class's overrides and FSeq still exist. Once the base destructor
  // runs, virtual calls no longer reach the overrides.
  ~LoggingJstick() override { StopPolling(); }

 protected:
  void DoAxis(TObject* S, std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t R,
              std::int32_t U, std::int32_t V, float pcX, float pcY, float pcZ, float pcR, float pcU,
              float pcV) override {
    FSeq.Add("axis");
    TJstick::DoAxis(S, X, Y, Z, R, U, V, pcX, pcY, pcZ, pcR, pcU, pcV);
  }
  void DoButton(TObject* S, std::int32_t id, bool down) override {
    // The line is added before the base runs the handler, so it is recorded even when a handler
    // blocks.
    FSeq.Add("button " + std::to_string(id) + (down ? " down" : " up"));
    TJstick::DoButton(S, id, down);
  }
  void DoPov(TObject* S, std::int32_t pov) override {
    FSeq.Add("pov " + std::to_string(pov));
    TJstick::DoPov(S, pov);
  }

 private:
  Sequence& FSeq;
};

class CycleOrderTest : public ::testing::Test {
 protected:
  // Stepping is on before the component exists, so the worker's very first pause is already held.
  // Only the driver and the clock of the simulated platform are replaced.
  CycleOrderTest() {
    clock.SetStepped(true);
    joysticks.Plug(0, SimJoystickDriver::KitCaps());
    Platform p = sim.platform();
    p.joysticks = &joysticks;
    p.clock = &clock;
    j = std::make_unique<LoggingJstick>(p, seq);
  }
  ~CycleOrderTest() override {
    // Stepping goes off first, so a worker held in a pause can run on and finish. The component
    // then goes while the driver, clock and list it uses are still alive.
    clock.SetStepped(false);
    j.reset();
  }

  // Declared before the objects that refer to it. Members are destroyed in reverse order, so the
  // list outlives the doubles, and they outlive the component.
  Sequence seq;
  SimPlatform sim;
  LoggingJoysticks joysticks{seq};
  LoggingClock clock{seq};
  std::unique_ptr<LoggingJstick> j;
};

TEST_F(CycleOrderTest, StartThenEachCycleReadsStepsAndPausesAndTheStopIsSeenAfterThePause) {
  j->SetEnablePolling(true);
  ASSERT_TRUE(clock.WaitForSleeps(1));
  // Start-up is the pacing request, then 16 capability queries, then two reads: the first gives
  // the starting values, the second belongs to the first cycle, which finds nothing changed.
  Lines start = {"begin pacing"};
  for (int i = 0; i < 16; ++i) start.push_back("caps 0");
  start.insert(start.end(), {"read 0", "read 0", "sleep 10"});
  EXPECT_EQ(seq.Take(), start);

  joysticks.SetAxis(0, 0, 0);
  // Bits 0 and 2 are set and come out as buttons 1 and 3: an id is the bit number plus one.
  joysticks.SetButtons(0, 0b101);
  joysticks.SetPov(0, 4500);
  // Set while the worker is still in its 10 ms pause, yet the next cycle already ends with a pause
  // of 3.
  j->SetThreadIntensity(3);
  ASSERT_TRUE(clock.Step());
  EXPECT_EQ(seq.Take(),
            (Lines{"read 0", "axis", "button 1 down", "button 3 down", "pov 4500", "sleep 3"}));

  ASSERT_TRUE(clock.Step());
  EXPECT_EQ(seq.Take(), (Lines{"read 0", "sleep 3"})) << "nothing changed, nothing fires";

  // The worker is inside its pause and cannot see the stop until the pause returns. No further
  // read follows, only the end of pacing.
  j->SetEnablePolling(false);
  clock.Release();
  ASSERT_TRUE(clock.WaitForFinePacingEnds(1));
  EXPECT_EQ(seq.Take(), (Lines{"end pacing"}));
}

TEST_F(CycleOrderTest, AStopDuringTheFirstCycleLetsItsEventsAndPauseFinish) {
  // One gate tells the test that the worker is inside the handler for button 1. The other keeps it
  // there until polling has been switched off, so the stop surely falls in the middle of the
  // cycle.
  Gate inHandler, resume;
  j->OnButton = [&](TObject*, std::int32_t id, bool) {
    if (id == 1) {
      inHandler.Open();
      resume.Wait();
    }
  };
  joysticks.SetButtons(0, 0b11);
  j->SetEnablePolling(true);
  ASSERT_TRUE(inHandler.Wait());
  j->SetEnablePolling(false);
  resume.Open();
  ASSERT_TRUE(clock.WaitForSleeps(1)) << "the pause still comes";
  // The worker is held in the pause, so it cannot have ended yet.
  EXPECT_EQ(clock.FinePacingEnds(), 0u);
  clock.Release();
  ASSERT_TRUE(clock.WaitForFinePacingEnds(1));
  Lines lines = seq.Take();
  // Guards the iterator arithmetic below, which compares only the tail because the start-up
  // queries come before it.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(Lines(lines.end() - 5, lines.end()),
            (Lines{"read 0", "button 1 down", "button 2 down", "sleep 10", "end pacing"}));
}

TEST_F(CycleOrderTest, ThePauseIsTheIntensityOfThatMomentAndNeverNegative) {
  j->SetThreadIntensity(0);
  j->SetEnablePolling(true);
  ASSERT_TRUE(clock.WaitForSleeps(1));
  EXPECT_EQ(clock.LastSleep(), 0u) << "0 only yields";
  // Negative values become 0 before the conversion to DWORD. Converted directly, -1 would be a
  // pause of 4294967295 ms, about 49 days.
  const std::pair<std::int32_t, DWORD> cases[] = {{25, 25}, {-1, 0}, {INT32_MIN, 0}, {1, 1}};
  for (const auto& [intensity, pause] : cases) {
    j->SetThreadIntensity(intensity);
    ASSERT_TRUE(clock.Step());
    EXPECT_EQ(clock.LastSleep(), pause) << "intensity " << intensity;
  }
}

TEST_F(CycleOrderTest, ANewJoystickIdIsReadAtOnceWithTheSnapshotOfTheOldDevice) {
  joysticks.Plug(1, SimJoystickDriver::MakeCaps(16, 6, 1000));
  joysticks.SetAxes(1, {1000, 500, 500, 500, 500, 500});
  std::vector<std::int32_t> xs;
  j->OnAxis = [&](TObject*, std::int32_t X, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                  std::int32_t, float, float, float, float, float, float) { xs.push_back(X); };
  j->SetEnablePolling(true);
  ASSERT_TRUE(clock.WaitForSleeps(1));
  // Drops the start-up lines, so the next Take shows whether the change of id causes new
  // capability queries.
  seq.Take();
  // Component ids count from 1 and driver ids from 0, so 2 selects the device plugged in as 1.
  j->SetJoystickID(2);
  ASSERT_TRUE(clock.Step());
  EXPECT_EQ(seq.Take(), (Lines{"read 1", "axis", "sleep 10"})) << "no new snapshot";
  // With the kit's range (0..65535) raw 1000 is below the zone: 1000 * 32767 / 29491 = 1111,
  // reported 1111 * 1000 / 65535 - 500. The new device's own range would give 500.
  clock.SetStepped(false);
  j.reset();  // the handler writes to this test's locals
  // The last division truncates: 1111000 / 65535 is 16, and 16 - 500 is -484.
  EXPECT_EQ(xs, (std::vector<std::int32_t>{-484}));
}

// Answers the k-th capability read with every maximum 1000 * k, every minimum 10 * k, and
// wCaps holding only the flag that the k-th query would ask for if the order is right.
class CountingCaps : public SimJoystickDriver {
 public:
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override {
    // The base runs first so that it counts the read and fills the structure. The fields under
    // test are overwritten afterwards.
    const MMRESULT r = SimJoystickDriver::joyGetDevCapsA(uJoyID, pjc, cbjc);
    const UINT k = ++FCalls;
    pjc->wXmax = pjc->wYmax = pjc->wZmax = pjc->wRmax = pjc->wUmax = pjc->wVmax = 1000 * k;
    pjc->wXmin = pjc->wYmin = pjc->wZmin = pjc->wRmin = pjc->wUmin = pjc->wVmin = 10 * k;
    constexpr UINT kFlagAt[4] = {JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
    // Queries 13 to 16 each carry one flag, for Z, R, U and V in turn. A flag looked for in any
    // other query is missing, so a changed order loses axes.
    pjc->wCaps = k >= 13 && k <= 16 ? kFlagAt[k - 13] : 0;
    return r;
  }

 private:
  UINT FCalls = 0;
};

TEST_F(PollTest, TheSnapshotIsSixteenQueriesInOrderMaximaMinimaThenFlags) {
  CountingCaps caps;
  caps.Plug(0, SimJoystickDriver::KitCaps());
  Platform p = sim.platform();
  p.joysticks = &caps;
  // Replaces the fixture's component with one that uses the counting driver. The log has to be
  // attached again, because the handlers belonged to the old component.
  jstick = std::make_unique<TJstick>(nullptr, p);
  log.Attach(*jstick);
  jstick->SetUseRange(false);
  jstick->SetNormalizeAxis(false);
  // Maxima 1000..6000 (queries 1-6), minima 70..120 (queries 7-12): half-ranges 465, 960,
  // 1455, 1950, 2445, 2940. Each axis rests one above its half-range, inside its zone, so the
  // null zone reports the half-range exactly where it conditions the axis.
  const std::array<std::int32_t, 6> half = {465, 960, 1455, 1950, 2445, 2940};
  std::array<DWORD, 6> rest{};
  // X has maximum 1000 and minimum 70, so its half-range is (1000 - 70) / 2 = 465 and it rests at
  // 466. V has 6000 and 120, which gives 2940 and 2941.
  for (int a = 0; a < 6; ++a) rest[a] = static_cast<DWORD>(half[a] + 1);
  caps.SetAxes(0, rest);
  StartPolling();
  EXPECT_EQ(caps.CapsReads(0), 16u);
  // Lets a held worker run on, so the component can be destroyed while the local driver still
  // exists.
  sim.clock.SetStepped(false);
  jstick.reset();  // it reads through this test's driver
  const auto axes = log.Axes();
  ASSERT_GE(axes.size(), 1u);
  const float pc[6] = {46.5f, 48.0f, 48.5f, 48.75f, 48.9f, 49.0f};  // half * 100 / maximum
  for (int a = 0; a < 6; ++a) {
    EXPECT_EQ(axes[0].value[a], half[a]) << "axis " << a;
    EXPECT_FLOAT_EQ(axes[0].pc[a], pc[a]) << "axis " << a;
  }
}

TEST_F(PollTest, MaximaOfZeroBecomeOneAndHalfRangesComeFromThem) {
  // The percentage divides by the maximum, so a reported 0 has to be raised to 1 first.
  JOYCAPSA caps = SimJoystickDriver::MakeCaps(16, 6, 0);
  // Stored as a huge unsigned number but read back as -5, which is where the half-range of 3 comes
  // from.
  caps.wXmin = static_cast<UINT>(-5);
  sim.joysticks.Plug(0, caps);
  sim.joysticks.SetAxes(0, {7, 0, 0, 0, 0, 0});
  jstick->SetUseNullZone(false);
  jstick->SetUseRange(false);
  StartPolling();
  // The first read took 7 and 0 as the starting values, so this change gives the one axis report
  // that is checked.
  sim.joysticks.SetAxes(0, {8, 1, 0, 0, 0, 0});
  Step();
  const auto axes = log.Axes();
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0].value[0], 8 - 3) << "half-range (1 - -5) / 2";
  EXPECT_EQ(axes[0].value[1], 1) << "half-range (1 - 0) / 2 = 0";
  EXPECT_FLOAT_EQ(axes[0].pc[0], 800.0f) << "8 * 100 / 1";
  EXPECT_FLOAT_EQ(axes[0].pc[1], 100.0f);
}

// --- button step
// ----------------------------------------------------------------------------------

TEST_F(PollTest, ButtonEdgesFireInAscendingOrderFromAnEmptyPressedSet) {
  struct Change {
    DWORD word;
    std::vector<ButtonReport> events;
  };
  // Each word is compared with the one before it. From 0b101 to 0b1010, buttons 1 and 3 go up and
  // 2 and 4 go down, reported by ascending id rather than releases first.
  const Change changes[] = {
      {0b101, {{1, true}, {3, true}}},
      {0b101, {}},
      {0b1010, {{1, false}, {2, true}, {3, false}, {4, true}}},
      {0x80000000u, {{2, false}, {4, false}, {32, true}}},
  };
  sim.joysticks.SetButtons(0, 0b1);
  StartPolling();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{1, true}})) << "down at the start";
  // Releases button 1, so the table starts from an empty pressed set.
  sim.joysticks.SetButtons(0, 0);
  Step();
  log.Clear();
  for (const Change& c : changes) {
    sim.joysticks.SetButtons(0, c.word);
    Step();
    EXPECT_EQ(log.Buttons(), c.events) << "word " << c.word;
    log.Clear();
  }
  sim.joysticks.SetButtons(0, 0xFFFF0000u);
  Step();
  std::vector<ButtonReport> presses;
  // Stops at 31 because button 32 is still held from the last word of the table and gives no
  // second press.
  for (int id = 17; id <= 31; ++id) presses.push_back({id, true});
  EXPECT_EQ(log.Buttons(), presses) << "bits beyond the device's 16 buttons are scanned too";
  log.Clear();
  sim.joysticks.SetButtons(0, 0);
  Step();
  std::vector<ButtonReport> releases;
  for (int id = 17; id <= 32; ++id) releases.push_back({id, false});
  EXPECT_EQ(log.Buttons(), releases);
}

TEST_F(PollTest, APressAndReleaseBetweenTwoReadsFireNothing) {
  StartPolling();
  sim.joysticks.PressButton(0, 5);
  sim.joysticks.ReleaseButton(0, 5);
  // The worker compares only the states at its reads, and button 5 is up at both.
  Step();
  EXPECT_TRUE(log.Buttons().empty());
}

TEST_F(PollTest, WhileButtonsAreNotMonitoredThePressedSetStaysAsItWas) {
  sim.joysticks.PressButton(0, 2);
  StartPolling();
  log.Clear();
  jstick->SetMonitorButtons(false);
  sim.joysticks.ReleaseButton(0, 2);
  sim.joysticks.PressButton(0, 6);
  Step(2);
  EXPECT_TRUE(log.Buttons().empty());
  // The pressed set still holds button 2 from before the break. The first monitored cycle compares
  // it with button 6 alone and reports both differences.
  jstick->SetMonitorButtons(true);
  Step();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{2, false}, {6, true}}));
}

// --- point-of-view step
// ---------------------------------------------------------------------------

TEST_F(PollTest, PovFiresOnChangeOnlyAndNotForItsValueAtTheStart) {
  sim.joysticks.SetPov(0, 27000);
  StartPolling();
  Step();
  EXPECT_TRUE(log.Povs().empty()) << "the value of the first read is the one reported last";

  sim.joysticks.SetPov(0, 0);
  Step();
  sim.joysticks.SetPov(0, JOY_POVCENTERED);
  // Two cycles, to show that a centred hat, 0xFFFF, is reported once and not repeated.
  Step(2);
  EXPECT_EQ(log.Povs(), (std::vector<std::int32_t>{0, 0xFFFF}));
  log.Clear();

  jstick->SetMonitorPov(false);
  sim.joysticks.SetPov(0, 9000);
  Step();
  sim.joysticks.SetPov(0, 18000);
  Step();
  EXPECT_TRUE(log.Povs().empty());
  jstick->SetMonitorPov(true);
  Step(2);
  EXPECT_EQ(log.Povs(), (std::vector<std::int32_t>{18000})) << "one event for the new value";
  log.Clear();

  // The value reported last is now 18000. The 9000 read while unmonitored does not replace it, so
  // the return to 18000 is no change.
  jstick->SetMonitorPov(false);
  sim.joysticks.SetPov(0, 9000);
  Step();
  sim.joysticks.SetPov(0, 18000);
  jstick->SetMonitorPov(true);
  Step();
  EXPECT_TRUE(log.Povs().empty()) << "back at the value reported last";
}

// --- a device that stops answering
// ----------------------------------------------------------------

TEST_F(PollTest, ADisconnectedDeviceFiresNothingUntilItAnswersAgain) {
  sim.joysticks.SetButtons(0, 0b11);
  StartPolling();
  log.Clear();
  // Reads fail from here on while the simulated state goes on changing, so none of the new values
  // reach the worker.
  sim.joysticks.SetReadsFail(0, true);
  sim.joysticks.SetButtons(0, 0);
  sim.joysticks.SetPov(0, 9000);
  sim.joysticks.SetAxes(0, {0, 0, 0, 0, 0, 0});
  Step(3);
  EXPECT_TRUE(log.Entries().empty()) << "the buffer kept what the last good read left";
  EXPECT_TRUE(jstick->EnablePolling());

  sim.joysticks.SetReadsFail(0, false);
  // One good read delivers all the changes made during the outage.
  Step();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{1, false}, {2, false}}));
  EXPECT_EQ(log.Povs(), (std::vector<std::int32_t>{9000}));
  EXPECT_EQ(log.Axes().size(), 1u);
}

TEST_F(PollTest, ADeviceAbsentAtTheStartIsPolledWithAnEmptySnapshot) {
  sim.joysticks.Unplug(0);
  StartPolling();
  Step(2);
  EXPECT_TRUE(log.Entries().empty());
  // It comes: the snapshot is not taken again, its maxima stay 1.
  sim.joysticks.Plug(0, SimJoystickDriver::KitCaps());
  sim.joysticks.PressButton(0, 7);
  Step();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{7, true}}));
  // Still the 16 queries from the start, made while the device was absent.
  EXPECT_EQ(sim.joysticks.CapsReads(0), 16u);
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST_F(PollTest, AHandlerThatRaisesLosesOnlyTheRestOfItsCycle) {
  auto recorded = jstick->OnButton;
  jstick->OnButton = [recorded](TObject* s, std::int32_t id, bool down) {
    // Records before raising, so the log also holds the event whose handler fails.
    recorded(s, id, down);
    if (id == 1 && down) throw std::runtime_error("handler failed");
  };
  StartPolling();
  sim.joysticks.SetButtons(0, 0b11);
  sim.joysticks.SetPov(0, 9000);
  Step();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{1, true}}));
  EXPECT_TRUE(log.Povs().empty());
  // Button 1 is not reported again, so it counts as pressed although its handler raised. Button 2
  // and the hat were not reached, still differ, and fire now.
  Step();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{1, true}, {2, true}}))
      << "the next cycle picks up what the raising one did not reach";
  EXPECT_EQ(log.Povs(), (std::vector<std::int32_t>{9000}));
  // The worker is still the one the component links to.
  jstick->SetThreadPriority(TThreadPriority::tpLower);
  EXPECT_EQ(sim.threads.Calls().back().priority, TThreadPriority::tpLower);
  // The worker must also still see a stop and leave in the normal way, ending its pacing.
  jstick->SetEnablePolling(false);
  sim.clock.Release();
  EXPECT_TRUE(sim.clock.WaitForFinePacingEnds(1));
}

}  // namespace
}  // namespace pw
