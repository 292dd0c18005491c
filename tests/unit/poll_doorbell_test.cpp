// The pause of a worker whose device has a doorbell: it ends at the device's first report,
// at the end of ThreadIntensity or at the stop request, and a flood of reports gets one
// cycle per millisecond tick. The sim clock's pauses are stepped, so every case is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
};

struct Report {
  std::string name;
  std::function<void(SimJoystickDriver&)> make;
  std::size_t buttons, axes, povs;  // events the next cycle fires
};

TEST_F(DoorbellTest, AReportDuringAPauseEndsItAndTheNextCycleFiresWhatChanged) {
  const Report reports[] = {
      {"press", [](SimJoystickDriver& k) { k.PressButton(0, 3); }, 1, 0, 0},
      {"release", [](SimJoystickDriver& k) { k.ReleaseButton(0, 3); }, 1, 0, 0},
      {"axis", [](SimJoystickDriver& k) { k.SetAxis(0, 1, 0); }, 0, 1, 0},
      {"point of view", [](SimJoystickDriver& k) { k.SetPov(0, 9000); }, 0, 0, 1},
      {"nothing changed", [](SimJoystickDriver& k) { k.RingDoorbell(0); }, 0, 0, 0},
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
    EXPECT_EQ(sim.clock.LastSleep(), 10u) << "the next pause may last ThreadIntensity again";

    Step();
    EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + 1) << "the report was taken: a whole pause";
    EXPECT_EQ(Reads(), reads + 2);
    EXPECT_EQ(log.Entries().size(), r.buttons + r.axes + r.povs) << "nothing fires twice";
  }
}

TEST_F(DoorbellTest, WithoutInputEveryPauseIsAWholeOneOfThatMomentsIntensity) {
  StartPolling();
  Step(3);
  EXPECT_EQ(sim.clock.LastSleep(), 10u);
  jstick->SetThreadIntensity(3);
  Step(2);
  EXPECT_EQ(sim.clock.LastSleep(), 3u);
  EXPECT_EQ(sim.clock.Sleeps(), 6u);
  EXPECT_EQ(sim.clock.SleepsEndedEarly(), 0u);
  EXPECT_EQ(Reads(), 1u + 6u) << "the first read, then one per cycle";
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(DoorbellTest, AStopDuringAPauseEndsItAndTheWorkerWithoutAnotherRead) {
  StartPolling();
  const unsigned reads = Reads();
  jstick->SetEnablePolling(false);
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(1)) << "ended with no release of its pause";
  EXPECT_EQ(Reads(), reads);
  EXPECT_EQ(sim.clock.Sleeps(), 1u);
}

TEST_F(DoorbellTest, AStopWithAReportInTheSamePauseStillEndsTheWorker) {
  StartPolling();
  const unsigned reads = Reads();
  jstick->SetEnablePolling(false);
  sim.joysticks.PressButton(0, 1);
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(1));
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
  jstick->SetEnablePolling(false);
  resume.Open();
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(1));
  EXPECT_EQ(sim.clock.Sleeps(), 2u) << "the cycle's own pause came, and the stop ended it";
  EXPECT_EQ(Reads(), reads + 1);
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{4, true}}));
}

TEST_F(DoorbellTest, DestructionEndsThePauseAndWaitsForTheWorker) {
  StartPolling();
  Background destroy([this] { jstick.reset(); });
  EXPECT_TRUE(destroy.Returned()) << "no release needed";
  EXPECT_EQ(sim.clock.FinePacingEnds(), 1u);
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
  Step();  // the 1 ms pause
  sim.clock.AdvanceTicks(10);
  Step();  // a whole one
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
