// A worker whose wait keeps each state the kit reported: every cycle reads the oldest state no
// cycle has read, so a hit of any length fires its press and, a cycle later, its release; a
// worker held back (a rescan, a slow handler) catches up in order. The sim clock is stepped:
// every case is exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backends/sim/sim_platform.h"
#include "components/Jstick.h"
#include "platform/report_queue.h"
#include "poll_fixture.h"

namespace pw {
namespace {

using test::ButtonReport;
using test::PollTest;

class QueueTest : public PollTest {
 protected:
  QueueTest() {
    sim.joysticks.SetDoorbell(0, &sim.clock);
    sim.joysticks.SetQueuesStates(0, true);
    jstick->SetUseNullZone(false);
  }

  unsigned Reads() const { return sim.joysticks.PosReads(0); }

  // Does what wakes the worker from a pause and waits until it is held in a pause again
  // (those that queued states end at once go by).
  void Wake(const std::function<void()>& act) {
    const std::uint64_t sleeps = sim.clock.Sleeps();
    act();
    ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
    ASSERT_TRUE(sim.clock.WaitUntilPaused());
  }
  // Lets the worker's limited pauses run out, a tick each, until it parks.
  void RunUntilParked() {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(sim.clock.WaitUntilPaused());
      if (sim.clock.Parked()) return;
      sim.clock.AdvanceTicks(1);
      Step();
    }
    FAIL() << "the worker never parked";
  }
  // Holds the worker, as a rescan does, for what `act` does meanwhile, then lets it go on.
  void WhileHeld(const std::function<void()>& act) {
    jstick->HoldPolling();
    act();
    jstick->SetEnablePolling(true);
  }
};

TEST_F(QueueTest, AHitShorterThanACycleFiresItsPressThenItsRelease) {
  StartPolling();
  ASSERT_TRUE(sim.clock.Parked());
  EXPECT_EQ(sim.joysticks.Watches(0), 1u) << "watched from the first read on";
  const unsigned reads = Reads();
  sim.clock.AdvanceTicks(3'600'000);  // an hour of a quiet kit costs no cycle
  EXPECT_EQ(Reads(), reads);

  // Both come before the worker reads: the press ends the wait, the release is queued behind.
  Wake([&] {
    sim.joysticks.PressButton(0, 4);
    sim.joysticks.ReleaseButton(0, 4);
  });
  RunUntilParked();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{4, true}, {4, false}}));
  EXPECT_EQ(Reads(), reads) << "two cycles took the queued states, the third the newest again";
  EXPECT_EQ(sim.joysticks.QueuedStates(0), 0u);
}

// Without the queue the same hit is only the state of the moment, which is up again.
TEST_F(QueueTest, WithoutTheQueueAHitBetweenTwoReadsFiresNothing) {
  sim.joysticks.SetQueuesStates(0, false);
  StartPolling();
  WhileHeld([&] {
    sim.joysticks.PressButton(0, 4);
    sim.joysticks.ReleaseButton(0, 4);
  });
  RunUntilParked();
  EXPECT_TRUE(log.Buttons().empty());
}

// States queued while the worker is held come one a cycle, in the order the kit took them: a
// burst of four at once, then one a tick, each cycle's events in ascending ButtonID.
TEST_F(QueueTest, StatesQueuedWhileTheWorkerIsHeldFireInOrderOneACycle) {
  StartPolling();
  WhileHeld([&] {
    sim.joysticks.SetButtons(0, 0b0101);  // pads 1 and 3 together
    sim.joysticks.ReleaseButton(0, 1);
    sim.joysticks.SetAxis(0, 0, 0);
    sim.joysticks.ReleaseButton(0, 3);
    sim.joysticks.PressButton(0, 5);
    sim.joysticks.ReleaseButton(0, 5);
    sim.joysticks.SetPov(0, 9000);
  });
  ASSERT_TRUE(sim.clock.WaitUntilPaused());
  // After the hold, the first state, then the burst: four more at once.
  EXPECT_EQ(log.Buttons(),
            (std::vector<ButtonReport>{{1, true}, {3, true}, {1, false}, {3, false}, {5, true}}))
      << "states 1 to 5, the third the axis";
  EXPECT_EQ(log.Axes().size(), 1u);
  EXPECT_EQ(sim.clock.LastSleep(), 1u) << "past the burst the next state waits for the tick";
  const unsigned reads = Reads();
  RunUntilParked();
  EXPECT_EQ(log.Buttons(),
            (std::vector<ButtonReport>{
                {1, true}, {3, true}, {1, false}, {3, false}, {5, true}, {5, false}}));
  EXPECT_EQ(log.Povs(), (std::vector<std::int32_t>{9000}));
  EXPECT_EQ(Reads(), reads) << "with the kit's every report followed, no cycle read it";
}

// Axis noise past the bound costs no hit: states that move only an axis are dropped first, and
// the newest state is always kept.
TEST_F(QueueTest, PastTheBoundAnAxisFloodLosesNoHitAndEndsAtTheNewestState) {
  StartPolling();
  constexpr int kNoise = 3 * static_cast<int>(ReportQueue::kCapacity);
  WhileHeld([&] {
    for (int i = 0; i < kNoise; ++i) {
      sim.joysticks.SetAxis(0, 1, static_cast<DWORD>(1000 + i));
      if (i % 9 == 0) sim.joysticks.PressButton(0, 1 + i / 9 % 10);
      if (i % 9 == 4) sim.joysticks.ReleaseButton(0, 1 + i / 9 % 10);
    }
  });
  RunUntilParked();
  std::vector<ButtonReport> hits;
  for (int i = 0; i < kNoise; i += 9) {
    hits.push_back({1 + i / 9 % 10, true});
    hits.push_back({1 + i / 9 % 10, false});
  }
  EXPECT_EQ(log.Buttons(), hits);
  EXPECT_GT(sim.joysticks.StatesMerged(0), 0u) << "the bound was reached";
  EXPECT_EQ(jstick->JoyInfo().dwYpos, static_cast<DWORD>(1000 + kNoise - 1)) << "the newest";
  EXPECT_LT(log.Axes().size(), static_cast<std::size_t>(kNoise));
}

// Hits of one pad past the bound, with nothing to drop: hits run together, but each press
// fired has its release, and none is left down.
TEST_F(QueueTest, PastTheBoundHitsRunTogetherButNoPadIsLeftDown) {
  StartPolling();
  constexpr int kHits = 2 * static_cast<int>(ReportQueue::kCapacity);
  WhileHeld([&] {
    for (int i = 0; i < kHits; ++i) {
      sim.joysticks.PressButton(0, 2);
      sim.joysticks.ReleaseButton(0, 2);
    }
  });
  RunUntilParked();
  const std::vector<ButtonReport> buttons = log.Buttons();
  ASSERT_FALSE(buttons.empty());
  for (std::size_t i = 0; i < buttons.size(); ++i)
    EXPECT_EQ(buttons[i], (ButtonReport{2, i % 2 == 0})) << i;
  EXPECT_EQ(buttons.size() % 2, 0u) << "the last press has its release";
  EXPECT_GE(buttons.size(), ReportQueue::kCapacity / 2) << "what the queue held was fired";
}

// The queue follows the number the worker reads: after JoystickID changes, that device's
// states are kept, and the old one's no longer.
TEST_F(QueueTest, AfterTheNumberChangesTheNewDevicesShortHitsAreRead) {
  sim.joysticks.Plug(1, SimJoystickDriver::KitCaps());
  sim.joysticks.SetDoorbell(1, &sim.clock);
  sim.joysticks.SetQueuesStates(1, true);
  StartPolling();
  Wake([&] { jstick->SetJoystickID(2); });
  RunUntilParked();
  EXPECT_EQ(sim.joysticks.Watches(1), 1u);
  sim.joysticks.PressButton(0, 7);  // the old device: not read any more
  EXPECT_EQ(sim.joysticks.QueuedStates(0), 0u);
  Wake([&] {
    sim.joysticks.PressButton(1, 8);
    sim.joysticks.ReleaseButton(1, 8);
  });
  RunUntilParked();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{8, true}, {8, false}}));
}

// Where the platform's own read runs ahead of the reports the wait has seen, a cycle with
// nothing queued reads the newest reported state: a press read early would fire again after
// the older states that come later (one with the pad still up), and the pad would type twice.
TEST_F(QueueTest, ACycleWithNothingQueuedDoesNotReadAheadOfTheReports) {
  sim.joysticks.SetReadsAheadOfReports(0, true);
  StartPolling();
  sim.joysticks.SetAxis(0, 2, 0);
  sim.joysticks.PressButton(0, 4);
  Wake([&] { jstick->SetThreadIntensity(12); });  // a cycle while both are on their way
  EXPECT_TRUE(log.Entries().empty());
  EXPECT_TRUE(sim.clock.Parked());
  Wake([&] { sim.joysticks.DeliverReports(0); });
  RunUntilParked();
  EXPECT_EQ(log.Buttons(), (std::vector<ButtonReport>{{4, true}}));
  EXPECT_EQ(log.Axes().size(), 1u);
  EXPECT_EQ(Reads(), 1u) << "only the first read: every cycle after it had a reported state";
}

// With states queued a setting's write and the stop still reach the worker; a stop leaves
// what is queued unread.
TEST_F(QueueTest, ASettersWriteAndTheStopStillWakeTheWorker) {
  StartPolling();
  ASSERT_TRUE(sim.clock.Parked());
  const std::uint64_t early = sim.clock.SleepsEndedEarly();
  Wake([&] { jstick->SetThreadIntensity(20); });
  EXPECT_EQ(sim.clock.SleepsEndedEarly(), early + 1);
  EXPECT_TRUE(sim.clock.Parked());

  jstick->HoldPolling();
  sim.joysticks.PressButton(0, 1);
  sim.joysticks.ReleaseButton(0, 1);
  const std::uint64_t ends = sim.clock.FinePacingEnds();
  jstick->SetEnablePolling(false);
  ASSERT_TRUE(sim.clock.WaitForFinePacingEnds(ends + 1)) << "the held worker ended";
  EXPECT_TRUE(log.Buttons().empty());
  EXPECT_EQ(sim.joysticks.WaitCloses(), 1u);
}

}  // namespace
}  // namespace pw
