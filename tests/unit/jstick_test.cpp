/*
 * Checks the joystick component against simulated devices, clock and threads, first as a store of
 * settings and a source of device queries, then with its polling worker running. The JstickTest
 * cases stay on the test thread and count the device reads that each call costs. Most PollTest
 * cases hold the worker in its pause with a stepped clock, change the simulated device, let a
 * cycle run and compare the logged events and counters. Destroying a polling component waits for
 * its worker, so those tests set the clock free before or during the destruction.
 */
#include "components/Jstick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/sim/sim_platform.h"
#include "poll_fixture.h"

namespace pw {
namespace {

using test::Background;
using test::ButtonReport;
using test::PollTest;

class JstickTest : public ::testing::Test {
 protected:
  // Declared before the component, so it is destroyed after it: the component works through the
  // platform this object hands out.
  SimPlatform sim;
  TJstick j{nullptr, sim.platform()};
};

TEST_F(JstickTest, StartsWithTheDefaultsAndTouchesNoDevice) {
  EXPECT_FALSE(j.EnablePolling());
  EXPECT_EQ(j.JoystickID(), 1);
  EXPECT_TRUE(j.MonitorAxis());
  EXPECT_TRUE(j.MonitorButtons());
  EXPECT_TRUE(j.MonitorPov());
  EXPECT_EQ(j.ThreadIntensity(), 10);
  EXPECT_EQ(j.ThreadPriority(), TThreadPriority::tpNormal);
  for (int a = 0; a < 6; ++a) {
    EXPECT_EQ(j.NullZone(a), 10) << "axis " << a;
    EXPECT_EQ(j.Range(a), 1000) << "axis " << a;
  }
  EXPECT_TRUE(j.NormalizeAxis());
  EXPECT_TRUE(j.UseRange());
  EXPECT_TRUE(j.UseNullZone());
  EXPECT_FALSE(j.OnAxis);
  EXPECT_FALSE(j.OnButton);
  EXPECT_FALSE(j.OnPov);
  // 52 is the size of JOYINFOEX, thirteen DWORDs. The position read depends on dwSize being filled
  // in, so it must be right before the first read.
  EXPECT_EQ(j.JoyInfo().dwSize, 52u);
  EXPECT_EQ(j.JoyInfo().dwFlags, JOY_RETURNALL);
  EXPECT_EQ(j.JoyInfo().dwButtons, 0u);
  EXPECT_EQ(j.JoyCaps().wNumButtons, 0u);
  EXPECT_EQ(sim.joysticks.PosReadsTotal() + sim.joysticks.CapsReadsTotal(), 0u);
  EXPECT_EQ(sim.clock.FinePacingBegins(), 0u);
}

TEST_F(JstickTest, OwnerDestroysIt) {
  auto* owner = new TComponent(nullptr);
  auto* owned = new TJstick(owner, sim.platform());
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), owned);
  delete owner;  // ASan tells if the component is leaked or freed twice
}

TEST_F(JstickTest, NullZonesOutsideOneTo99BecomeTen) {
  struct Case {
    std::int32_t written, read;
  };
  // A value out of bounds is replaced by the default and not clamped to the nearest bound: 100
  // reads back as 10, not 99.
  const Case cases[] = {{0, 10}, {-5, 10}, {100, 10}, {1, 1}, {99, 99}, {50, 50}, {INT32_MIN, 10}};
  using Setter = void (TJstick::*)(std::int32_t);
  using Getter = std::int32_t (TJstick::*)() const;
  // Listed in axis order X, Y, Z, R, U, V, so entry a must agree with NullZone(a). Reading each
  // write back both ways shows a named accessor wired to the wrong axis.
  const std::pair<Setter, Getter> named[6] = {
      {&TJstick::SetNullZoneX, &TJstick::NullZoneX}, {&TJstick::SetNullZoneY, &TJstick::NullZoneY},
      {&TJstick::SetNullZoneZ, &TJstick::NullZoneZ}, {&TJstick::SetNullZoneR, &TJstick::NullZoneR},
      {&TJstick::SetNullZoneU, &TJstick::NullZoneU}, {&TJstick::SetNullZoneV, &TJstick::NullZoneV}};
  for (int a = 0; a < 6; ++a) {
    for (const Case& c : cases) {
      (j.*named[a].first)(c.written);
      EXPECT_EQ((j.*named[a].second)(), c.read) << "axis " << a << " written " << c.written;
      EXPECT_EQ(j.NullZone(a), c.read);
    }
  }
}

TEST_F(JstickTest, JoystickIdOutsideOneTo16BecomesOne) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 1}, {-1, 1}, {17, 1},       {16, 16},
                                                         {1, 1}, {7, 7},  {INT32_MAX, 1}};
  for (const auto& [written, read] : cases) {
    // Starting from 5 tells a reset to 1 apart from a rejected write, which would leave the 5 in
    // place.
    j.SetJoystickID(5);
    j.SetJoystickID(written);
    EXPECT_EQ(j.JoystickID(), read) << "written " << written;
  }
}

TEST_F(JstickTest, RangesAndIntensityAreStoredUnchecked) {
  // Zero and negative numbers are kept too, so code that uses a range or the intensity can't count
  // on a positive value.
  for (std::int32_t v : {0, -7, 1, 32768, INT32_MAX}) {
    j.SetRangeX(v);
    j.SetRangeV(v);
    j.SetThreadIntensity(v);
    EXPECT_EQ(j.RangeX(), v);
    EXPECT_EQ(j.Range(5), v);
    EXPECT_EQ(j.ThreadIntensity(), v);
  }
  EXPECT_EQ(j.RangeY(), 1000) << "each axis has its own range";
}

TEST_F(JstickTest, AnAxisIndexOutsideZeroToFiveIsIgnored) {
  j.SetNullZone(6, 50);
  j.SetRange(-1, 5);
  EXPECT_EQ(j.NullZone(6), 0);
  EXPECT_EQ(j.Range(-1), 0);
  // The rejected write of 50 must not have landed on one of the six real axes.
  for (int a = 0; a < 6; ++a) EXPECT_EQ(j.NullZone(a), 10);
}

// --- queries ------------------------------------------------------------------------------------

JOYCAPSA DistinctCaps() {
  // Each field gets its own number, 1 to 14, so a query that returns its neighbour's field can't
  // pass by chance.
  JOYCAPSA c{};
  c.wXmin = 1;
  c.wXmax = 2;
  c.wYmin = 3;
  c.wYmax = 4;
  c.wZmin = 5;
  c.wZmax = 6;
  c.wRmin = 7;
  c.wRmax = 8;
  c.wUmin = 9;
  c.wUmax = 10;
  c.wVmin = 11;
  c.wVmax = 12;
  c.wNumButtons = 13;
  c.wNumAxes = 14;
  return c;
}

TEST_F(JstickTest, EachCapabilityQueryIsOneReadOfDeviceIdMinusOne) {
  // Numbers are one-based in the component and zero-based at the driver: JoystickID 7 asks device
  // 6.
  sim.joysticks.Plug(6, DistinctCaps());
  j.SetJoystickID(7);
  struct Query {
    const char* name;
    std::function<std::int32_t()> ask;
    std::int32_t expected;
  };
  const Query queries[] = {
      {"XMin", [&] { return j.XMin(); }, 1},
      {"XMax", [&] { return j.XMax(); }, 2},
      {"YMin", [&] { return j.YMin(); }, 3},
      {"YMax", [&] { return j.YMax(); }, 4},
      {"ZMin", [&] { return j.ZMin(); }, 5},
      {"ZMax", [&] { return j.ZMax(); }, 6},
      {"RMin", [&] { return j.RMin(); }, 7},
      {"RMax", [&] { return j.RMax(); }, 8},
      {"UMin", [&] { return j.UMin(); }, 9},
      {"UMax", [&] { return j.UMax(); }, 10},
      {"VMin", [&] { return j.VMin(); }, 11},
      {"VMax", [&] { return j.VMax(); }, 12},
      {"NumButtons", [&] { return j.NumButtons(); }, 13},
      {"NumAxes", [&] { return j.NumAxes(); }, 14},
  };
  unsigned reads = 0;
  for (const Query& q : queries) {
    EXPECT_EQ(q.ask(), q.expected) << q.name;
    // The expected count grows by one with each query, reaching 14 at the end. A cached answer
    // would leave the counter behind, and a doubled read would put it ahead.
    EXPECT_EQ(sim.joysticks.CapsReads(6), ++reads) << q.name << " reads afresh, once";
  }
  EXPECT_EQ(sim.joysticks.CapsReadsTotal(), reads) << "no other device was asked";
  EXPECT_EQ(sim.joysticks.PosReadsTotal(), 0u);
  EXPECT_EQ(sim.joysticks.BadCalls(), 0u) << "the capability buffer is passed with its size";
}

TEST_F(JstickTest, CapabilityAnswersFollowTheDeviceWithoutCaching) {
  sim.joysticks.Plug(0, SimJoystickDriver::MakeCaps(16, 6));
  EXPECT_EQ(j.NumButtons(), 16);
  EXPECT_EQ(j.NumAxes(), 6);
  EXPECT_EQ(sim.joysticks.CapsReads(0), 2u);
  // The component is not told of this change; the next query sees it only because it goes to the
  // device again.
  sim.joysticks.SetCaps(0, SimJoystickDriver::MakeCaps(4, 2));
  EXPECT_EQ(j.NumButtons(), 4);
  EXPECT_EQ(j.NumAxes(), 2);
}

TEST_F(JstickTest, AxisFlagsAreTheirOwnBitsOfWCaps) {
  struct Case {
    UINT wCaps;
    bool z, r, u, v;
  };
  // The POV row shows that bits next to the axis flags don't count as axes, and the last row that
  // the flags don't exclude each other.
  const Case cases[] = {
      {0, false, false, false, false},
      {JOYCAPS_HASZ, true, false, false, false},
      {JOYCAPS_HASR, false, true, false, false},
      {JOYCAPS_HASU, false, false, true, false},
      {JOYCAPS_HASV, false, false, false, true},
      {JOYCAPS_HASPOV | JOYCAPS_POV4DIR | JOYCAPS_POVCTS, false, false, false, false},
      {0xFFFFFFFFu, true, true, true, true},
  };
  for (const Case& c : cases) {
    JOYCAPSA caps{};
    caps.wCaps = c.wCaps;
    // The component still has its default number 1, so device 0 gets new capabilities for each
    // row.
    sim.joysticks.Plug(0, caps);
    EXPECT_EQ(j.HasZ(), c.z) << "wCaps " << c.wCaps;
    EXPECT_EQ(j.HasR(), c.r) << "wCaps " << c.wCaps;
    EXPECT_EQ(j.HasU(), c.u) << "wCaps " << c.wCaps;
    EXPECT_EQ(j.HasV(), c.v) << "wCaps " << c.wCaps;
  }
}

TEST_F(JstickTest, AFailedCapabilityReadAnswersWithWhatTheBufferHeld) {
  // A new component: nothing read yet, so 0 and false.
  j.SetJoystickID(3);
  // A query does not report that its read failed. It returns the matching field of the capability
  // buffer, which is still zero here.
  EXPECT_EQ(j.NumButtons(), 0);
  EXPECT_EQ(j.XMax(), 0);
  EXPECT_FALSE(j.HasZ());
  EXPECT_FALSE(j.HasR());
  EXPECT_FALSE(j.HasU());
  EXPECT_FALSE(j.HasV());
  // After a read that succeeded, a failing one for another number answers with the old device.
  sim.joysticks.Plug(0, SimJoystickDriver::MakeCaps(12, 4));
  j.SetJoystickID(1);
  EXPECT_EQ(j.NumButtons(), 12);
  j.SetJoystickID(3);
  EXPECT_EQ(j.NumButtons(), 12);
  // Four axes are X, Y, Z and R, so the old device's capabilities give true for R and false for U.
  EXPECT_TRUE(j.HasR());
  EXPECT_FALSE(j.HasU());
  // Device 2 was asked six times before the good read and three times after it. A failure is not
  // remembered, so each query tries again.
  EXPECT_EQ(sim.joysticks.CapsReads(2), 9u) << "the failing device was asked every time";
}

TEST_F(JstickTest, IsPresentIsTrueExactlyWhenThePositionReadSucceeds) {
  sim.joysticks.Plug(4, SimJoystickDriver::KitCaps());
  // Mask 0x5 has bits 0 and 2 set, which are buttons 1 and 3.
  sim.joysticks.SetButtons(4, 0x5);
  j.SetJoystickID(5);
  EXPECT_TRUE(j.IsPresent());
  EXPECT_EQ(j.JoyInfo().dwButtons, 0x5u) << "the read lands in the position buffer";
  EXPECT_EQ(sim.joysticks.PosReads(4), 1u);

  sim.joysticks.SetReadsFail(4, true);
  EXPECT_FALSE(j.IsPresent()) << "a device that stopped answering";
  j.SetJoystickID(6);
  EXPECT_FALSE(j.IsPresent()) << "no device at that number";
  // Number 6 still led to one real attempt on device 5; absence is found by reading, not from the
  // capabilities.
  EXPECT_EQ(sim.joysticks.PosReads(5), 1u);
  EXPECT_EQ(sim.joysticks.CapsReadsTotal(), 0u);
  EXPECT_EQ(sim.joysticks.BadCalls(), 0u) << "the buffer carries dwSize 52";
}

// --- polling on and off
// ---------------------------------------------------------------------------

TEST_F(PollTest, SwitchingOnTwiceStartsOneWorker) {
  StartPolling();
  jstick->SetEnablePolling(true);
  EXPECT_TRUE(jstick->EnablePolling());
  Step(2);
  sim.clock.SetStepped(false);
  jstick.reset();
  EXPECT_EQ(sim.clock.FinePacingBegins(), 1u);
  // One worker's snapshot costs sixteen capability reads, so a second worker would have brought
  // the total to 32.
  EXPECT_EQ(sim.joysticks.CapsReadsTotal(), 16u) << "one snapshot";
}

TEST_F(PollTest, SwitchingOffWhileOffOnlyStoresFalse) {
  jstick->SetEnablePolling(false);
  EXPECT_FALSE(jstick->EnablePolling());
  jstick.reset();
  EXPECT_EQ(sim.clock.FinePacingBegins(), 0u);
  EXPECT_EQ(sim.joysticks.PosReadsTotal(), 0u);
}

TEST_F(PollTest, NoWorkerRunsAtDesignTime) {
  jstick->SetDesigning(true);
  jstick->SetEnablePolling(true);
  // The refused switch-on is visible to the caller: the property stays false instead of claiming a
  // worker that does not exist.
  EXPECT_FALSE(jstick->EnablePolling());
  jstick.reset();
  EXPECT_EQ(sim.clock.FinePacingBegins(), 0u);
  EXPECT_TRUE(sim.threads.Calls().empty());
}

TEST_F(PollTest, EnteringDesignTimeStopsARunningWorker) {
  StartPolling();
  jstick->SetDesigning(true);
  // Design mode refuses only the switching on. Writing false still reaches the running worker,
  // which can act on it once Release ends its pause.
  jstick->SetEnablePolling(false);
  EXPECT_FALSE(jstick->EnablePolling());
  sim.clock.Release();
  EXPECT_TRUE(sim.clock.WaitForFinePacingEnds(1)) << "the worker ends after its pause";
}

TEST_F(PollTest, SwitchingOffReturnsAtOnceAndTheWorkerEndsAfterItsPause) {
  StartPolling();
  // Taken while the worker is in its pause. The same count after Release proves that the worker
  // checks for the stop after the pause and before the next position read.
  const unsigned reads = sim.joysticks.PosReadsTotal();
  {
    // The worker is held in its pause; a switch-off that waited for it would never return.
    Background off([&] { jstick->SetEnablePolling(false); });
    EXPECT_TRUE(off.Returned());
  }
  EXPECT_FALSE(jstick->EnablePolling());
  EXPECT_EQ(sim.clock.FinePacingEnds(), 0u) << "still in its pause";
  sim.clock.Release();
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(1));
  EXPECT_EQ(sim.joysticks.PosReadsTotal(), reads) << "no cycle after the stop was seen";
  EXPECT_EQ(sim.clock.FinePacingDepth(), 0);
}

TEST_F(PollTest, EachSwitchOnMakesANewWorkerWithItsOwnSnapshotAndPressedSet) {
  sim.joysticks.PressButton(0, 2);
  StartPolling();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{2, true}}));
  jstick->SetEnablePolling(false);
  sim.clock.Release();
  // Waiting for the first worker's end keeps the two workers' events and counts apart.
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(1));

  StartPolling();
  // Button 2 was held down all along. The second report appears because the pressed set belongs to
  // the worker and not to the component, so a restart repeats the buttons still held.
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{2, true}, {2, true}}))
      << "the new worker's pressed set starts empty";
  EXPECT_EQ(sim.joysticks.CapsReadsTotal(), 32u);
  EXPECT_EQ(sim.clock.FinePacingBegins(), 2u);
}

// The rescan's hold: the worker parks after its cycle while the queries run, then goes on
// with the pressed set it had, or ends without another cycle.
TEST_F(PollTest, AHeldWorkerGoesOnWithWhatItHadOrEndsWhenStopped) {
  sim.joysticks.PressButton(0, 2);
  StartPolling();
  // Free-running, the worker's pause ends and it sees the hold after its cycle.
  auto hold = [&] {
    // A worker stuck in a stepped pause could not reach the point where it parks, so the clock
    // runs free just for this call. Stepping is then put back so that the first pause after the
    // hold catches the worker again.
    sim.clock.SetStepped(false);
    jstick->HoldPolling();
    sim.clock.SetStepped(true);
  };

  hold();
  sim.joysticks.PressButton(0, 3);
  EXPECT_TRUE(jstick->IsPresent());
  EXPECT_EQ(jstick->NumButtons(), 16);
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{2, true}})) << "nothing while held";
  // Read before the worker resumes, so one more sleep means that a cycle has run since the hold.
  const std::uint64_t sleeps = sim.clock.Sleeps();
  // For a held worker this write means go on, not start anew, which is why no second snapshot or
  // fine pacing follows.
  jstick->SetEnablePolling(true);
  ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{2, true}, {3, true}}))
      << "pad 2 is still the same press; pad 3, hit while held, is seen after";
  // Sixteen reads come from the snapshot and one from NumButtons; IsPresent reads the position and
  // adds none.
  EXPECT_EQ(sim.joysticks.CapsReadsTotal(), 17u) << "one snapshot and the query";
  EXPECT_EQ(sim.clock.FinePacingBegins(), 1u) << "the same worker";

  hold();
  const unsigned reads = sim.joysticks.PosReadsTotal();
  {
    Background stop([&] { jstick->StopPolling(); });
    EXPECT_TRUE(stop.Returned());
  }
  EXPECT_FALSE(jstick->EnablePolling());
  // Unlike writing false to EnablePolling, StopPolling returns only once the worker has ended. It
  // needs no clock release here because the worker is parked by the hold and not asleep.
  EXPECT_EQ(sim.clock.FinePacingEnds(), 1u);
  EXPECT_EQ(sim.joysticks.PosReadsTotal(), reads) << "no cycle after the stop";
}

// --- priority
// -------------------------------------------------------------------------------------

TEST_F(PollTest, PriorityWrittenWhilePollingIsOffIsOnlyStoredAndTheNextWorkerStartsWithIt) {
  jstick->SetThreadPriority(TThreadPriority::tpHigher);
  EXPECT_EQ(jstick->ThreadPriority(), TThreadPriority::tpHigher);
  EXPECT_TRUE(sim.threads.Calls().empty());

  StartPolling();
  const auto calls = sim.threads.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].priority, TThreadPriority::tpHigher);
  EXPECT_NE(calls[0].caller, std::this_thread::get_id()) << "settled by the worker at its start";
}

TEST_F(PollTest, PriorityWrittenWhilePollingIsOnReachesTheRunningWorkerAtOnce) {
  StartPolling();
  const auto start = sim.threads.Calls();
  ASSERT_EQ(start.size(), 1u);
  // The worker's own call at its start supplies the token by which the later call from this thread
  // is matched to it.
  const ThreadScheduler::Token worker = start[0].thread;

  jstick->SetThreadPriority(TThreadPriority::tpTimeCritical);
  const auto calls = sim.threads.Calls();
  ASSERT_EQ(calls.size(), 2u) << "applied before the write returns, while the worker pauses";
  EXPECT_EQ(calls[1].thread, worker);
  EXPECT_EQ(calls[1].priority, TThreadPriority::tpTimeCritical);
  EXPECT_EQ(calls[1].caller, std::this_thread::get_id()) << "from the writing thread";
}

// --- events go through the virtual operations, from the worker
// ------------------------------------

class Intercepting : public TJstick {
 public:
  using TJstick::TJstick;
  // The worker must stop while this class still exists. Left to the base destructor, it could call
  // an override or push into `seen` after both were gone.
  ~Intercepting() override { StopPolling(); }
  // Written by the worker without a lock, so another thread may read it only while the worker is
  // held or has ended.
  std::vector<std::string> seen;

 protected:
  void DoAxis(TObject*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t, float, float, float, float, float, float) override {
    seen.push_back("axis");
  }
  void DoButton(TObject* Sender, std::int32_t ButtonID, bool ButtonDown) override {
    seen.push_back("button " + std::to_string(ButtonID));
    // Calling the base version is what runs OnButton; the other two overrides leave it out and so
    // keep their events from the handlers.
    TJstick::DoButton(Sender, ButtonID, ButtonDown);
  }
  void DoPov(TObject*, std::int32_t PovValue) override {
    seen.push_back("pov " + std::to_string(PovValue));
  }
};

TEST_F(PollTest, ADerivedComponentInterceptsEveryEvent) {
  jstick.reset();
  auto derived = std::make_unique<Intercepting>(nullptr, sim.platform());
  log.Attach(*derived);
  derived->SetEnablePolling(true);
  ASSERT_TRUE(sim.clock.WaitForSleeps(1));
  // All three changes fall in one cycle, which fixes the order of the events: axis, then button,
  // then POV.
  sim.joysticks.SetAxis(0, 0, 0);
  sim.joysticks.PressButton(0, 4);
  sim.joysticks.SetPov(0, 9000);
  Step();
  // The worker is held in its pause, so `seen` is ours to read.
  EXPECT_EQ(derived->seen, (std::vector<std::string>{"axis", "button 4", "pov 9000"}));
  // The destructor waits in StopPolling, so the worker has to be let out of its pause first.
  sim.clock.SetStepped(false);
  derived.reset();
  // Only the button passes on to the handler; the others were swallowed.
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{4, true}}));
  EXPECT_TRUE(log.Axes().empty());
  EXPECT_TRUE(log.Povs().empty());
}

TEST_F(PollTest, EventsComeOnTheWorkerThreadWithTheWorkerAsSender) {
  sim.joysticks.PressButton(0, 1);
  StartPolling();
  sim.joysticks.SetAxis(0, 0, 0);
  sim.joysticks.SetPov(0, 0);
  Step();
  const auto entries = log.Entries();
  // The button comes from the first cycle and the axis and POV from the next, so the equal thread
  // and sender below hold across cycles.
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    EXPECT_NE(e.thread, std::this_thread::get_id());
    EXPECT_EQ(e.thread, entries[0].thread);
    ASSERT_NE(e.sender, nullptr);
    EXPECT_NE(e.sender, static_cast<TObject*>(jstick.get()));
    // A handler that needs the component can't get it by casting Sender, which is the poll thread
    // object.
    EXPECT_NE(dynamic_cast<TPollThread*>(e.sender), nullptr);
    EXPECT_EQ(e.sender, entries[0].sender);
  }
}

// --- destruction
// ----------------------------------------------------------------------------------

// How long a destruction that must wait is watched for returning early.
constexpr std::chrono::milliseconds kHeld{100};

TEST_F(PollTest, DestructionWhilePollingWaitsForTheWorker) {
  StartPolling();
  // 99 is no count this test can reach, so a 1 later can only have been stored after the reset
  // returned.
  std::uint64_t endsWhenDestroyed = 99;
  std::size_t eventsWhenDestroyed = 0;
  {
    Background destroy([&] {
      jstick.reset();
      endsWhenDestroyed = sim.clock.FinePacingEnds();
      eventsWhenDestroyed = log.Entries().size();
    });
    EXPECT_FALSE(destroy.ReturnedWithin(kHeld)) << "returned while its worker was in its pause";
    // Let the worker go on: it finishes its pause, sees the stop and ends.
    sim.clock.SetStepped(false);
    ASSERT_TRUE(destroy.Returned());
  }
  EXPECT_EQ(endsWhenDestroyed, 1u) << "the worker had ended before destruction returned";
  // The first count was taken right after the reset; a worker that outlived it could still have
  // added entries.
  EXPECT_EQ(log.Entries().size(), eventsWhenDestroyed) << "no event after destruction";
}

TEST_F(PollTest, DestructionWaitsForAWorkerSwitchedOffEarlierAndStillFinishing) {
  StartPolling();
  jstick->SetEnablePolling(false);
  std::uint64_t endsWhenDestroyed = 99;
  {
    Background destroy([&] {
      jstick.reset();
      endsWhenDestroyed = sim.clock.FinePacingEnds();
    });
    // Switching off did not wait for this worker, so destruction has to, even though EnablePolling
    // is already false.
    EXPECT_FALSE(destroy.ReturnedWithin(kHeld));
    sim.clock.SetStepped(false);
    ASSERT_TRUE(destroy.Returned());
  }
  EXPECT_EQ(endsWhenDestroyed, 1u);
}

// Tells how many capability reads had been made when the first worker ended.
class EndWatch : public SimClock {
 public:
  explicit EndWatch(SimJoystickDriver& joysticks) : FJoysticks(joysticks) {}
  void EndFinePacing() override {
    // ~0u means that no worker has ended yet, so later ends leave the first value alone. The count
    // is taken before the base class announces the end, so a thread waiting for that end finds it
    // stored.
    if (FirstEnd.load() == ~0u) FirstEnd.store(FJoysticks.CapsReadsTotal());
    SimClock::EndFinePacing();
  }
  std::atomic<unsigned> FirstEnd{~0u};

 private:
  // Not owned; the driver must outlive this clock.
  SimJoystickDriver& FJoysticks;
};

TEST_F(PollTest, SwitchingOnAgainWhileTheLastWorkerFinishesDoesNotOverlapIt) {
  EndWatch clock(sim.joysticks);
  clock.SetStepped(true);
  // Only the clock is replaced. Devices, threads and the rest still come from the fixture's
  // simulation, so its counters go on working.
  Platform p = sim.platform();
  p.clock = &clock;
  jstick = std::make_unique<TJstick>(nullptr, p);
  log.Attach(*jstick);

  jstick->SetEnablePolling(true);
  ASSERT_TRUE(clock.WaitForSleeps(1));
  jstick->SetEnablePolling(false);
  {
    // The UI thread does not block on the worker that is still finishing.
    Background on([&] { jstick->SetEnablePolling(true); });
    // The first worker is still in its pause here, so the call can't have waited for it.
    EXPECT_TRUE(on.Returned());
  }
  EXPECT_TRUE(jstick->EnablePolling());
  // Both workers are running now; the second has begun but must hold back.
  ASSERT_TRUE(clock.Step());
  // With overlapping workers the second one's reads would already be counted at this moment,
  // giving a number above 16.
  EXPECT_EQ(clock.FirstEnd.load(), 16u) << "the second snapshot came after the first worker ended";
  EXPECT_EQ(sim.joysticks.CapsReadsTotal(), 32u);
  clock.SetStepped(false);
  // The clock is local to this test while the component belongs to the fixture, so the component
  // must go before the test body ends.
  jstick.reset();
  EXPECT_EQ(clock.FinePacingEnds(), 2u);
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

// Not stepped: the worker polls freely while this thread writes every setting, so the
// thread sanitizer sees the two race if any setting is not read and written whole.
TEST_F(PollTest, SettingsWrittenWhileTheWorkerRunsNeedNoLock) {
  sim.clock.SetStepped(false);
  // Gives number 2 a device to read, as the loop switches between numbers 1 and 2.
  sim.joysticks.Plug(1, SimJoystickDriver::KitCaps());
  jstick->SetEnablePolling(true);
  for (int i = 0; i < 500; ++i) {
    const bool odd = (i % 2) != 0;
    jstick->SetJoystickID(odd ? 2 : 1);
    jstick->SetMonitorAxis(odd);
    jstick->SetMonitorButtons(!odd);
    jstick->SetMonitorPov(odd);
    jstick->SetThreadIntensity(i % 7);
    jstick->SetThreadPriority(odd ? TThreadPriority::tpHigher : TThreadPriority::tpNormal);
    for (int a = 0; a < 6; ++a) {
      // Stays within 1 to 99, so no write is replaced by the default and the last value can be
      // checked exactly.
      jstick->SetNullZone(a, 1 + i % 99);
      jstick->SetRange(a, 100 + i);
    }
    jstick->SetNormalizeAxis(odd);
    jstick->SetUseRange(!odd);
    jstick->SetUseNullZone(odd);
    // The largest value is 499 * 131 = 65369, which still fits a 16-bit axis. The moving axes give
    // the worker events to work out while the settings change.
    sim.joysticks.SetAxis(0, i % 6, static_cast<DWORD>(i * 131));
  }
  jstick->SetJoystickID(2);
  const unsigned before = sim.joysticks.PosReads(1);
  // One further sleep might only close a cycle that began with the old number; a second one leaves
  // room for a cycle that started after the write.
  ASSERT_TRUE(sim.clock.WaitForSleeps(sim.clock.Sleeps() + 2));
  EXPECT_GT(sim.joysticks.PosReads(1), before) << "the new number is read from a next cycle on";
  EXPECT_EQ(jstick->RangeV(), 599);
  // The last pass has i = 499: the range is 100 + 499 = 599, and 499 % 99 is 4, which gives a null
  // zone of 5.
  EXPECT_EQ(jstick->NullZoneX(), 1 + 499 % 99);
}

}  // namespace
}  // namespace pw
