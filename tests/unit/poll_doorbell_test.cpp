// The pause of a worker whose device has a doorbell: it ends at the device's first report,
// at the end of ThreadIntensity or at the stop request, and a flood of reports gets one
// cycle per millisecond tick. After a quiet cycle it has no end of its own: the worker parks
// until a report, a setting's write or the stop. The sim clock's pauses are stepped, so
// every case is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/sim/sim_platform.h"
#include "components/Jstick.h"
#include "poll_fixture.h"

namespace pw {
namespace {

using test::Background;
using test::ButtonReport;
using test::Gate;
using test::PollTest;

class DoorbellTest : public PollTest {
 protected:
  DoorbellTest() { sim.joysticks.SetDoorbell(0, &sim.clock); }

  unsigned Reads() const { return sim.joysticks.PosReads(0); }

  // Does what wakes the worker from a pause and waits until it is in its next one.
  void Wake(const std::function<void()>& act) {
    const std::uint64_t sleeps = sim.clock.Sleeps();
    act();
    ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
  }
  // Lets the pauses that have a limit run out until the worker parks.
  void StepUntilParked() {
    for (int i = 0; i < 3 && !sim.clock.Parked(); ++i) Step();
    ASSERT_TRUE(sim.clock.Parked());
  }
};

struct Report {
  std::string name;
  std::function<void(SimJoystickDriver&)> make;
  std::size_t buttons, axes, povs;  // events the next cycle fires
  DWORD pause;                      // and the limit of the pause after it
};

TEST_F(DoorbellTest, AReportDuringAPauseEndsItAndTheNextCycleFiresWhatChanged) {
  const Report reports[] = {
      {"press", [](SimJoystickDriver& k) { k.PressButton(0, 3); }, 1, 0, 0, 10},
      {"release", [](SimJoystickDriver& k) { k.ReleaseButton(0, 3); }, 1, 0, 0, 10},
      {"axis", [](SimJoystickDriver& k) { k.SetAxis(0, 1, 0); }, 0, 1, 0, 10},
      {"point of view", [](SimJoystickDriver& k) { k.SetPov(0, 9000); }, 0, 0, 1, 10},
      // A report that changed nothing leaves a quiet cycle: the worker parks again.
      {"nothing changed", [](SimJoystickDriver& k) { k.RingDoorbell(0); }, 0, 0, 0, INFINITE},
  };
  StartPolling();
  for (const Report& r : reports) {
    SCOPED_TRACE(r.name);
    log.Clear();
    const std::uint64_t sleeps = sim.clock.Sleeps();
    const std::uint64_t early = sim.clock.SleepsEndedEarly();
    const unsigned reads = Reads();
    sim.clock.AdvanceTicks(4);  // four milliseconds into the pause
    r.make(sim.joysticks);
    ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1)) << "no release: the report ends the pause";
    EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + 1);
    EXPECT_EQ(Reads(), reads + 1) << "one read, then the next pause";
    EXPECT_EQ(log.Buttons().size(), r.buttons);
    EXPECT_EQ(log.Axes().size(), r.axes);
    EXPECT_EQ(log.Povs().size(), r.povs);
    EXPECT_EQ(sim.clock.LastSleep(), r.pause);
    if (r.pause == INFINITE) {
      EXPECT_TRUE(sim.clock.Parked());
      continue;
    }
    Step();
    EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + 1) << "the report was taken: a whole pause";
    EXPECT_EQ(Reads(), reads + 2);
    EXPECT_EQ(log.Entries().size(), r.buttons + r.axes + r.povs) << "nothing fires twice";
    EXPECT_TRUE(sim.clock.Parked()) << "that cycle found nothing";
  }
}

// Reads that fail are never quiet: without input every pause is a whole one of the
// intensity of its moment, and the write of a new intensity ends the one in progress.
TEST_F(DoorbellTest, WhileReadsFailEveryPauseIsAWholeOneOfThatMomentsIntensity) {
  StartPolling();
  Wake([&] { sim.joysticks.SetReadsFail(0, true); });  // pulled out: a report
  const unsigned reads = Reads();
  const std::uint64_t early = sim.clock.SleepsEndedEarly();
  Step(3);
  EXPECT_EQ(sim.clock.LastSleep(), 10u);
  EXPECT_FALSE(sim.clock.Parked());
  Wake([&] { jstick->SetThreadIntensity(3); });
  EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + 1);
  EXPECT_EQ(sim.clock.LastSleep(), 3u);
  Step(2);
  EXPECT_EQ(sim.clock.LastSleep(), 3u);
  EXPECT_FALSE(sim.clock.Parked());
  EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + 1);
  EXPECT_EQ(Reads(), reads + 6u) << "one read per cycle";
  EXPECT_TRUE(log.Entries().empty());
}

// A quiet cycle (its read succeeded, nothing fired) parks the worker: no time ends the
// wait. A hit then is read at once; the pause of the cycle that fired it keeps its limit;
// the cycle after it finds nothing new and the worker parks again.
TEST_F(DoorbellTest, AQuietWorkerParksAndAHitAfterALongQuietSpellIsReadAtOnce) {
  StartPolling();
  ASSERT_TRUE(sim.clock.Parked()) << "the first cycle found the kit at rest";
  EXPECT_EQ(sim.clock.LastSleep(), INFINITE);
  EXPECT_EQ(Reads(), 2u) << "the first read and the first cycle's";
  sim.clock.AdvanceTicks(3'600'000);  // an hour
  EXPECT_TRUE(sim.clock.Parked());
  EXPECT_EQ(Reads(), 2u);

  Wake([&] { sim.joysticks.PressButton(0, 6); });
  EXPECT_EQ(Reads(), 3u) << "one read";
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{6, true}}));
  EXPECT_EQ(sim.clock.SleepsEndedEarly(), 1u);
  EXPECT_EQ(sim.clock.LastSleep(), 10u) << "the cycle that fired keeps the limit";
  EXPECT_FALSE(sim.clock.Parked());
  Step();
  EXPECT_TRUE(sim.clock.Parked());
  EXPECT_EQ(Reads(), 4u);
  EXPECT_EQ(log.Entries().size(), 1u);

  Wake([&] { sim.joysticks.ReleaseButton(0, 6); });
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{6, true}, {6, false}}));
  EXPECT_EQ(Reads(), 5u);
}

struct Setting {
  std::string name;
  std::function<void(TJstick&)> write;
};

// Every setting the worker reads in its cycle: its write ends the parked wait, the next
// cycle reads with the new value, and, having found nothing, parks again.
TEST_F(DoorbellTest, EachSettingTheWorkerReadsEndsAParkedWait) {
  const Setting settings[] = {
      {"ThreadIntensity", [](TJstick& j) { j.SetThreadIntensity(25); }},
      {"MonitorAxis", [](TJstick& j) { j.SetMonitorAxis(false); }},
      {"MonitorButtons", [](TJstick& j) { j.SetMonitorButtons(false); }},
      {"MonitorPov", [](TJstick& j) { j.SetMonitorPov(false); }},
      {"NullZoneX", [](TJstick& j) { j.SetNullZoneX(20); }},
      {"NullZoneY", [](TJstick& j) { j.SetNullZoneY(20); }},
      {"NullZoneZ", [](TJstick& j) { j.SetNullZoneZ(20); }},
      {"NullZoneR", [](TJstick& j) { j.SetNullZoneR(20); }},
      {"NullZoneU", [](TJstick& j) { j.SetNullZoneU(20); }},
      {"NullZoneV", [](TJstick& j) { j.SetNullZoneV(20); }},
      {"RangeX", [](TJstick& j) { j.SetRangeX(500); }},
      {"RangeY", [](TJstick& j) { j.SetRangeY(500); }},
      {"RangeZ", [](TJstick& j) { j.SetRangeZ(500); }},
      {"RangeR", [](TJstick& j) { j.SetRangeR(500); }},
      {"RangeU", [](TJstick& j) { j.SetRangeU(500); }},
      {"RangeV", [](TJstick& j) { j.SetRangeV(500); }},
      {"NormalizeAxis", [](TJstick& j) { j.SetNormalizeAxis(false); }},
      {"UseRange", [](TJstick& j) { j.SetUseRange(false); }},
      {"UseNullZone", [](TJstick& j) { j.SetUseNullZone(false); }},
      {"JoystickID", [](TJstick& j) { j.SetJoystickID(2); }},  // a second kit, also at rest
  };
  sim.joysticks.Plug(1, SimJoystickDriver::KitCaps());
  sim.joysticks.SetDoorbell(1, &sim.clock);
  StartPolling();
  ASSERT_TRUE(sim.clock.Parked());
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    const unsigned reads = sim.joysticks.PosReadsTotal();
    const std::uint64_t early = sim.clock.SleepsEndedEarly();
    Wake([&] { s.write(*jstick); });
    EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + 1);
    EXPECT_EQ(sim.joysticks.PosReadsTotal(), reads + 1) << "one cycle";
    EXPECT_TRUE(sim.clock.Parked()) << "nothing changed: it parks again";
  }
  EXPECT_EQ(sim.joysticks.PosReads(1), 1u) << "the last cycle read the new number";
  EXPECT_TRUE(log.Entries().empty());
  // A press while buttons are not monitored fires nothing: the worker parks again. Once they
  // are, the press fires, and the intensity written first is the limit of the pause after it.
  Wake([&] { sim.joysticks.PressButton(1, 1); });
  EXPECT_TRUE(sim.clock.Parked());
  Wake([&] { jstick->SetMonitorButtons(true); });
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{1, true}}));
  EXPECT_EQ(sim.clock.LastSleep(), 25u);
}

struct Unheard {
  std::string name;
  std::function<void(SimJoystickDriver&, TJstick&)> off;  // before: the step does not look
  std::function<void(SimJoystickDriver&)> change;         // reported, but not seen
  std::function<void(TJstick&)> on;                       // a write that lets it see
  std::size_t buttons, axes, povs;
};

// A cycle that fires is not quiet, also when no report came before it: its pause keeps the
// limit, and the worker parks only after a cycle that found nothing.
TEST_F(DoorbellTest, ACycleThatFiresAfterASettingsWriteKeepsThePauseLimited) {
  const Unheard cases[] = {
      {"a pad held while buttons were not monitored",
       [](SimJoystickDriver&, TJstick& j) { j.SetMonitorButtons(false); },
       [](SimJoystickDriver& k) { k.PressButton(0, 5); },
       [](TJstick& j) { j.SetMonitorButtons(true); }, 1, 0, 0},
      {"a hat moved while the point of view was not monitored",
       [](SimJoystickDriver&, TJstick& j) { j.SetMonitorPov(false); },
       [](SimJoystickDriver& k) { k.SetPov(0, 9000); }, [](TJstick& j) { j.SetMonitorPov(true); },
       0, 0, 1},
      {"an axis moved while axes were not monitored",
       [](SimJoystickDriver&, TJstick& j) { j.SetMonitorAxis(false); },
       [](SimJoystickDriver& k) { k.SetAxis(0, 1, 0); }, [](TJstick& j) { j.SetMonitorAxis(true); },
       0, 1, 0},
      {"an axis inside the null zone that a narrower one leaves outside",
       [](SimJoystickDriver&, TJstick& j) { j.SetNullZoneX(10); },
       [](SimJoystickDriver& k) { k.SetAxis(0, 0, 31000); }, [](TJstick& j) { j.SetNullZoneX(1); },
       0, 1, 0},
  };
  StartPolling();
  for (const Unheard& c : cases) {
    SCOPED_TRACE(c.name);
    Wake([&] { c.off(sim.joysticks, *jstick); });
    StepUntilParked();
    Wake([&] { c.change(sim.joysticks); });
    StepUntilParked();
    log.Clear();
    Wake([&] { c.on(*jstick); });
    EXPECT_EQ(log.Buttons().size(), c.buttons);
    EXPECT_EQ(log.Axes().size(), c.axes);
    EXPECT_EQ(log.Povs().size(), c.povs);
    EXPECT_FALSE(sim.clock.Parked());
    EXPECT_EQ(sim.clock.LastSleep(), 10u);
    Step();
    EXPECT_TRUE(sim.clock.Parked()) << "the next cycle found nothing";
    EXPECT_EQ(log.Entries().size(), c.buttons + c.axes + c.povs);
  }
}

// A handler that raises has fired: the cycle after it, not a parked wait, fires the rest.
TEST_F(DoorbellTest, AfterAHandlerThatRaisesThePauseKeepsItsLimit) {
  auto recorded = jstick->OnButton;
  jstick->OnButton = [recorded](TObject* s, std::int32_t id, bool down) {
    recorded(s, id, down);
    if (id == 1 && down) throw std::runtime_error("handler failed");
  };
  jstick->SetMonitorButtons(false);
  sim.joysticks.SetButtons(0, 0b11);
  sim.joysticks.SetDoorbell(0, &sim.clock);  // a fresh one: no report waits for the worker
  StartPolling();
  ASSERT_TRUE(sim.clock.Parked());
  Wake([&] { jstick->SetMonitorButtons(true); });
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{1, true}}));
  EXPECT_FALSE(sim.clock.Parked());
  Step();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{1, true}, {2, true}}));
  Step();
  EXPECT_TRUE(sim.clock.Parked());
}

// Reads that fail after a quiet spell: the written-back position is conditioned again in
// every cycle, one step per whole pause, until it settles; the worker does not park while
// they fail, and reads the kit again once it answers.
TEST_F(DoorbellTest, WhileReadsFailTheWrittenBackPositionGrowsOnePausedStepPerCycle) {
  StartPolling();
  Wake([&] { sim.joysticks.SetAxis(0, 0, 65535); });
  Wake([&] { sim.joysticks.SetAxis(0, 0, 10000); });
  StepUntilParked();
  ASSERT_EQ(jstick->JoyInfo().dwXpos, 11110u);
  log.Clear();
  Wake([&] { sim.joysticks.SetReadsFail(0, true); });
  std::vector<std::int32_t> xs;
  for (const test::AxisReport& a : log.Axes()) xs.push_back(a.value[0]);
  for (int cycle = 0; cycle < 30; ++cycle) {
    log.Clear();
    EXPECT_EQ(sim.clock.LastSleep(), 10u);
    ASSERT_FALSE(sim.clock.Parked());
    Step();
    for (const test::AxisReport& a : log.Axes()) xs.push_back(a.value[0]);
  }
  ASSERT_GE(xs.size(), 3u) << "the written-back position keeps moving";
  EXPECT_LT(xs.size(), 30u) << "and settles";
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]);
  EXPECT_EQ(jstick->JoyInfo().dwXpos, 32767u);
  EXPECT_EQ(xs.back(), -1);

  log.Clear();
  Wake([&] { sim.joysticks.SetReadsFail(0, false); });
  ASSERT_EQ(log.Axes().size(), 1u) << "the kit's own position again";
  EXPECT_EQ(log.Axes()[0].value[0], -331);
  StepUntilParked();
}

TEST_F(DoorbellTest, AStopDuringAPauseEndsItAndTheWorkerWithoutAnotherRead) {
  StartPolling();
  ASSERT_TRUE(sim.clock.Parked()) << "no time would end this pause";
  const unsigned reads = Reads();
  const std::uint64_t ends = sim.clock.FinePacingEnds();
  jstick->SetEnablePolling(false);
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(ends + 1)) << "ended with no release of its pause";
  EXPECT_EQ(Reads(), reads);
  EXPECT_EQ(sim.clock.Sleeps(), 1u);
  EXPECT_EQ(sim.joysticks.WaitCloses(), 1u) << "the worker gave its wait back as it ended";
  EXPECT_EQ(sim.clock.FinePacingDepth(), 0);
}

TEST_F(DoorbellTest, AStopWithAReportInTheSamePauseStillEndsTheWorker) {
  StartPolling();
  const unsigned reads = Reads();
  const std::uint64_t ends = sim.clock.FinePacingEnds();
  jstick->SetEnablePolling(false);
  sim.joysticks.PressButton(0, 1);
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(ends + 1));
  EXPECT_EQ(Reads(), reads) << "the stop is seen after the pause, before any read";
  EXPECT_TRUE(log.Buttons().empty());
}

TEST_F(DoorbellTest, AStopInTheCycleAfterAnEarlyEndedPauseEndsTheWorkerAfterItsPause) {
  Gate inHandler, resume;
  auto recorded = jstick->OnButton;
  jstick->OnButton = [&, recorded](TObject* s, std::int32_t id, bool down) {
    recorded(s, id, down);
    inHandler.Open();
    resume.Wait();
  };
  StartPolling();
  const unsigned reads = Reads();
  sim.clock.AdvanceTicks(2);
  sim.joysticks.PressButton(0, 4);
  ASSERT_TRUE(inHandler.Wait()) << "the report ended the pause";
  const std::uint64_t ends = sim.clock.FinePacingEnds();
  jstick->SetEnablePolling(false);
  resume.Open();
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(ends + 1));
  EXPECT_EQ(sim.clock.Sleeps(), 2u) << "the cycle's own pause came, and the stop ended it";
  EXPECT_EQ(Reads(), reads + 1);
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{4, true}}));
}

TEST_F(DoorbellTest, DestructionEndsThePauseAndWaitsForTheWorker) {
  StartPolling();
  Background destroy([this] { jstick.reset(); });
  EXPECT_TRUE(destroy.Returned()) << "no release needed";
  EXPECT_EQ(sim.clock.FinePacingDepth(), 0);
  EXPECT_EQ(sim.joysticks.WaitCloses(), 1u);
}

// The fine timer is held while the worker cycles and given back while it parks: an idle kit
// leaves the system's timer as it found it.
TEST_F(DoorbellTest, AParkedWorkerHoldsNoFineTimer) {
  StartPolling();
  ASSERT_TRUE(sim.clock.Parked());
  EXPECT_EQ(sim.clock.FinePacingDepth(), 0);
  Wake([&] { sim.joysticks.PressButton(0, 2); });
  EXPECT_EQ(sim.clock.FinePacingDepth(), 1) << "the pause after a hit has a limit";
  StepUntilParked();
  EXPECT_EQ(sim.clock.FinePacingDepth(), 0);
  EXPECT_EQ(sim.clock.FinePacingBegins(), sim.clock.FinePacingEnds());
}

// A report in every pause, none of them a millisecond after the read. The first four (a
// hit, its release, pads struck with it) are read at once; after them each one is held back
// until the tick moves, and every report is read.
TEST_F(DoorbellTest, AFloodOfReportsGetsOneCyclePerMillisecondAndEveryReportIsRead) {
  jstick->SetUseNullZone(false);
  StartPolling();
  const unsigned burst = Reads();
  for (unsigned i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t sleeps = sim.clock.Sleeps();
    sim.joysticks.SetAxis(0, 0, 500 + i);
    ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
    EXPECT_EQ(sim.clock.LastSleep(), 10u) << "read at once";
    EXPECT_EQ(Reads(), burst + i + 1);
  }
  const unsigned reads = Reads();

  constexpr int kReports = 6;
  for (int i = 0; i < kReports; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t sleeps = sim.clock.Sleeps();
    sim.joysticks.SetAxis(0, 0, static_cast<DWORD>(1000 + i));  // the axis jitters
    ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
    EXPECT_EQ(sim.clock.LastSleep(), 1u) << "held back until the tick moves";
    EXPECT_EQ(Reads(), reads + static_cast<unsigned>(i)) << "no read within the same tick";
    sim.clock.AdvanceTicks(1);
    Step();
    EXPECT_EQ(sim.clock.LastSleep(), 10u);
    EXPECT_EQ(Reads(), reads + static_cast<unsigned>(i) + 1);
  }
  EXPECT_EQ(log.Axes().size(), static_cast<std::size_t>(kReports + 4));
  EXPECT_EQ(sim.clock.SleepsEndedEarly(), static_cast<std::uint64_t>(kReports + 4));

  // Reports that keep coming during the 1 ms pauses too: each doorbell pause ends at once,
  // and still there is one read per tick, no spinning.
  const unsigned floodReads = Reads();
  const std::uint64_t early = sim.clock.SleepsEndedEarly();
  std::uint64_t n = sim.clock.Sleeps();
  sim.joysticks.SetAxis(0, 0, 2000);
  ASSERT_TRUE(sim.clock.WaitForSleeps(++n));
  for (int i = 0; i < kReports; ++i) {
    SCOPED_TRACE(i);
    sim.clock.AdvanceTicks(1);
    sim.joysticks.SetAxis(0, 0, static_cast<DWORD>(3000 + i));  // during the 1 ms pause
    sim.clock.Release();  // read, then a doorbell pause that the waiting report ends at once
    n += 2;
    ASSERT_TRUE(sim.clock.WaitForSleeps(n));
    EXPECT_EQ(sim.clock.LastSleep(), 1u);
    EXPECT_EQ(Reads(), floodReads + static_cast<unsigned>(i) + 1) << "one read per tick";
  }
  EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + kReports + 1);
  EXPECT_EQ(log.Axes().size(), static_cast<std::size_t>(2 * kReports + 4))
      << "each read sees the latest position, one event per read";

  // Quiet milliseconds end the flood: the next hit is read at once again.
  sim.clock.AdvanceTicks(1);
  Step();  // the 1 ms pause, and a read that finds nothing new
  EXPECT_TRUE(sim.clock.Parked());
  sim.clock.AdvanceTicks(10);
  const std::uint64_t sleeps = sim.clock.Sleeps();
  sim.joysticks.PressButton(0, 9);
  ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
  EXPECT_EQ(sim.clock.LastSleep(), 10u);
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{9, true}}));
}

struct Plain {
  std::string name;
  std::function<void(SimJoystickDriver&, SimClock&, TJstick&)> setup;
  DWORD pause;
};

// The pause of a device that cannot be waited on is the plain Sleep, which a report does not
// end: only the test's release does.
TEST_F(PollTest, WithoutADoorbellOnItsDeviceThePauseIsAPlainSleep) {
  const Plain cases[] = {
      {"no doorbell", [](SimJoystickDriver&, SimClock&, TJstick&) {}, 10},
      {"a doorbell on another device",
       [](SimJoystickDriver& k, SimClock& c, TJstick&) { k.SetDoorbell(1, &c); }, 10},
      {"the doorbell taken away",
       [](SimJoystickDriver& k, SimClock& c, TJstick&) {
         k.SetDoorbell(0, &c);
         k.SetDoorbell(0, nullptr);
       },
       10},
      {"ThreadIntensity 0 only yields",
       [](SimJoystickDriver& k, SimClock& c, TJstick& j) {
         k.SetDoorbell(0, &c);
         j.SetThreadIntensity(0);
       },
       0},
  };
  for (const Plain& c : cases) {
    SCOPED_TRACE(c.name);
    sim.clock.SetStepped(false);
    jstick.reset();
    sim.clock.SetStepped(true);
    sim.joysticks.SetDoorbell(0, nullptr);
    sim.joysticks.SetDoorbell(1, nullptr);
    sim.joysticks.SetButtons(0, 0);
    MakeJstick();
    c.setup(sim.joysticks, sim.clock, *jstick);
    StartPolling();
    log.Clear();
    const unsigned reads = sim.joysticks.PosReads(0);
    const std::uint64_t sleeps = sim.clock.Sleeps();
    sim.joysticks.PressButton(0, 2);
    EXPECT_EQ(sim.clock.LastSleep(), c.pause);
    Step();
    EXPECT_EQ(sim.clock.Sleeps(), sleeps + 1);
    EXPECT_EQ(sim.joysticks.PosReads(0), reads + 1);
    EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{2, true}}));
    EXPECT_EQ(sim.clock.SleepsEndedEarly(), 0u);
  }
}

}  // namespace
}  // namespace pw
