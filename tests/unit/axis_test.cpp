/*
 * Checks how a raw joystick position becomes a conditioned one and then a reported value, first as
 * plain arithmetic in ApplyNullZone and then through the polling worker. One table of worked
 * positions serves both halves. The worker tests move a simulated axis, step one cycle and read
 * the logged events and the position written back to JoyInfo. An event depends on the position
 * reported before, so the order of moves matters, and several tests first move the axis elsewhere
 * to make the next move count.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "components/Jstick.h"
#include "poll_fixture.h"

namespace pw {
namespace {

using test::AxisReport;
using test::PollTest;

// The worked example: an axis from 0 to 65535, null zone 10 %, range 1000. Half-range 32767,
// zone width 3276, so every position strictly between 29491 and 36043 becomes 32767.
constexpr std::int32_t kHalf = 32767;
// 10 % of 32767 is 3276.7, cut to a whole number. The divisor in the mapping is then 32767 - 3276
// = 29491.
constexpr std::int32_t kZone = 3276;
constexpr std::int32_t kMax = 65535;

// One raw position and what is expected of it. The columns derive from conditioned: pc is its
// share of 65535 in percent, normalized subtracts 32767, ranged is conditioned * 1000 / 65535, and
// both subtracts 500 from that. For raw 10000 this gives 11110, then -21657, 169 and -331.
struct Row {
  DWORD raw;
  std::int32_t conditioned;
  float pc;
  std::int32_t plain, normalized, ranged, both;
};

const Row kWorkedExample[] = {
    {0, 0, 0.0f, 0, -32767, 0, -500},
    {10000, 11110, 16.95277f, 11110, -21657, 169, -331},
    {29490, 32765, 49.99619f, 32765, -2, 499, -1},
    {29491, 32767, 49.99924f, 32767, 0, 499, -1},
    {32800, 32767, 49.99924f, 32767, 0, 499, -1},
    {36043, 32767, 49.99924f, 32767, 0, 499, -1},
    {36044, 32768, 50.00076f, 32768, 1, 500, 0},
    {50000, 48274, 73.66140f, 48274, 15507, 736, 236},
    {65535, 65535, 100.0f, 65535, 32768, 1000, 500},
};

TEST(ApplyNullZoneTest, WorkedExample) {
  for (const Row& r : kWorkedExample)
    EXPECT_EQ(ApplyNullZone(static_cast<std::int32_t>(r.raw), kHalf, kZone, kMax, 0), r.conditioned)
        << "raw " << r.raw;
}

// The zone's edges already give the half-range. The loop then walks every position: the mapping
// rises by about 1.11 a step, and the largest step at the lower edge is 2, from 32765 to 32767, so
// a limit of 3 would catch a break there.
TEST(ApplyNullZoneTest, EdgesOfTheZoneGiveExactlyTheHalfRangeAndTheMappingIsContinuous) {
  EXPECT_EQ(ApplyNullZone(kHalf - kZone, kHalf, kZone, kMax, 0), kHalf);
  EXPECT_EQ(ApplyNullZone(kHalf + kZone, kHalf, kZone, kMax, 0), kHalf);
  EXPECT_EQ(ApplyNullZone(kHalf - kZone - 1, kHalf, kZone, kMax, 0), 32765);
  EXPECT_EQ(ApplyNullZone(36045, kHalf, kZone, kMax, 0), 32769);
  std::int32_t last = ApplyNullZone(0, kHalf, kZone, kMax, 0);
  for (std::int32_t p = 1; p <= kMax; ++p) {
    const std::int32_t v = ApplyNullZone(p, kHalf, kZone, kMax, 0);
    ASSERT_GE(v, last) << "not monotonic at " << p;
    ASSERT_LE(v - last, 3) << "jumps at " << p;
    last = v;
  }
}

TEST(ApplyNullZoneTest, DivisionsTruncateTowardZero) {
  // -100 * 32767 / 29491 = -111.1: toward zero -111, not -112.
  EXPECT_EQ(ApplyNullZone(-100, kHalf, kZone, kMax, 0), -111);
  // (36046 - 36043) * 65535 / 29491 = 6.67 -> 6, / 2 = 3.
  EXPECT_EQ(ApplyNullZone(36046, kHalf, kZone, kMax, 0), kHalf + 3);
  // The first division truncates before the halving: 1 * 65535 / 29491 = 2 -> 1, not 1.1.
  EXPECT_EQ(ApplyNullZone(36044, kHalf, kZone, kMax, 0), kHalf + 1);
}

// With the half-range and the zone both 0 the divisor would be 0, so the position has to come back
// unchanged, negative and extreme values included.
TEST(ApplyNullZoneTest, AHalfRangeOfZeroLeavesThePositionAsItIs) {
  for (std::int32_t p : {0, 1, 2, -3, INT32_MAX, INT32_MIN})
    EXPECT_EQ(ApplyNullZone(p, 0, 0, 1, 0), p) << "position " << p;
}

TEST(ApplyNullZoneTest, ProductsBeyond32BitsAreWidenedAndCutBack) {
  // Computed in full and then cut to 32 bits; in 32-bit products these would overflow.
  auto exact = [](std::int64_t p, std::int64_t h, std::int64_t z, std::int64_t mx,
                  std::int64_t mn) {
    // A reference in 64 bits that leaves out the zone, so it holds only for positions outside it
    // and where h and z differ. The cast cuts the result to 32 bits.
    if (p < h) return static_cast<std::int32_t>(p * h / (h - z));
    return static_cast<std::int32_t>((p - h - z) * (mx - mn) / (h - z) / 2 + h);
  };
  EXPECT_EQ(ApplyNullZone(INT32_MAX, kHalf, kZone, kMax, 0),
            exact(INT32_MAX, kHalf, kZone, kMax, 0));
  EXPECT_EQ(ApplyNullZone(INT32_MIN, kHalf, kZone, kMax, 0),
            exact(INT32_MIN, kHalf, kZone, kMax, 0));
  // Just below 2^63 in the widened product.
  EXPECT_EQ(ApplyNullZone(INT32_MAX, 1000, 10, INT32_MAX, INT32_MIN),
            exact(INT32_MAX, 1000, 10, INT32_MAX, INT32_MIN));
  // Extremes everywhere: defined results (the sanitizer builds would stop on anything else).
  const std::int32_t extremes[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  for (std::int32_t p : extremes)
    for (std::int32_t h : extremes)
      for (std::int32_t z : extremes)
        for (std::int32_t mx : extremes)
          for (std::int32_t mn : extremes) {
            const std::int32_t v = ApplyNullZone(p, h, z, mx, mn);
            // h - z and h + z can leave the 32-bit range with these extremes, so the bounds are
            // computed in 64 bits. Strictly between them the result has to be h itself.
            if (static_cast<std::int64_t>(h) - z < p && p < static_cast<std::int64_t>(h) + z) {
              ASSERT_EQ(v, h);
            }
          }
}

// --- the axis step, through the worker
// ------------------------------------------------------------

class AxisStepTest : public PollTest {
 protected:
  // Moves X to raw and steps one cycle; the axis event of that cycle, if one fired.
  std::vector<AxisReport> MoveX(DWORD raw) {
    // Cleared first, so that the events returned belong to this cycle alone. A test that wants to
    // count over several cycles calls Step itself.
    log.Clear();
    sim.joysticks.SetAxis(0, 0, raw);
    Step();
    return log.Axes();
  }
  void SetScaling(bool useRange, bool normalize) {
    jstick->SetUseRange(useRange);
    jstick->SetNormalizeAxis(normalize);
  }
};

TEST_F(AxisStepTest, WorkedExampleInAllFourScalings) {
  StartPolling();
  struct Scaling {
    bool useRange, normalize;
    // A pointer to a member picks the column of the table that fits the scaling, so one loop
    // serves all four.
    std::int32_t Row::*expected;
  };
  const Scaling scalings[] = {{false, false, &Row::plain},
                              {false, true, &Row::normalized},
                              {true, false, &Row::ranged},
                              {true, true, &Row::both}};
  for (const Scaling& s : scalings) {
    SetScaling(s.useRange, s.normalize);
    for (const Row& r : kWorkedExample) {
      // From a position that conditions differently, so that this one fires an event.
      MoveX(r.raw == 0 ? 65535 : 0);
      const auto axes = MoveX(r.raw);
      ASSERT_EQ(axes.size(), 1u) << "raw " << r.raw;
      SCOPED_TRACE(testing::Message() << "raw " << r.raw << " useRange " << s.useRange
                                      << " normalize " << s.normalize);
      EXPECT_EQ(axes[0].value[0], r.*s.expected);
      EXPECT_NEAR(axes[0].pc[0], r.pc, 1e-5);
      EXPECT_EQ(jstick->JoyInfo().dwXpos, static_cast<DWORD>(r.conditioned))
          << "the conditioned position is written back";
    }
  }
  EXPECT_EQ(jstick->JoyInfo().dwYpos, 32767u);
}

// By default range and normalizing are both on. A centred axis gives 32767 * 1000 / 65535 = 499,
// and 499 - 500 = -1; the ends have no such loss and give -500 and 500.
TEST_F(AxisStepTest, TheDefaultsReportACentredAxisAsMinusOneAndTheEndsExactly) {
  StartPolling();
  const auto axes = MoveX(0);
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0].value, (std::array<std::int32_t, 6>{-500, -1, -1, -1, -1, -1}));
  EXPECT_EQ(axes[0].pc[0], 0.0f);
  const auto top = MoveX(65535);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].pc[0], 100.0f);
  EXPECT_EQ(top[0].value[0], 500);
}

// Only the first move is a change, from 0 to 32767. 35000 and 29491 condition to 32767 too, so
// there is nothing new to report.
TEST_F(AxisStepTest, MovingInsideTheZoneFiresNothing) {
  StartPolling();
  MoveX(0);
  EXPECT_EQ(MoveX(30000).size(), 1u);
  EXPECT_TRUE(MoveX(35000).empty());
  EXPECT_TRUE(MoveX(29491).empty());
}

// The comparison uses the conditioned positions, 32768 and 32769, not the reported values. Both
// scale to 500 and report 0, yet the percentages differ.
TEST_F(AxisStepTest, NeighbouringPositionsFireTwoEventsWithTheSameReportedValue) {
  StartPolling();
  const auto a = MoveX(36044);
  const auto b = MoveX(36045);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].value[0], 0);
  EXPECT_EQ(b[0].value[0], 0);
  EXPECT_NE(a[0].pc[0], b[0].pc[0]);
}

TEST_F(AxisStepTest, TheFirstCycleComparesWithTheRawFirstRead) {
  sim.joysticks.SetAxes(0, {32800, 32767, 32767, 32767, 32767, 32767});
  StartPolling();
  EXPECT_EQ(log.Axes().size(), 1u) << "32800 conditions to 32767, which differs from raw 32800";

  // The worker must be able to run on its own while the component is destroyed; the clock is
  // stepped again before the next one is made.
  sim.clock.SetStepped(false);
  jstick.reset();
  sim.clock.SetStepped(true);
  log.Clear();
  // 0, 32767 and 65535 condition to themselves, so the first cycle finds no difference from the
  // raw read.
  sim.joysticks.SetAxes(0, {0, 65535, 32767, 0, 65535, 32767});
  MakeJstick();
  StartPolling();
  EXPECT_TRUE(log.Axes().empty()) << "positions that conditioning keeps fire nothing";
}

TEST_F(AxisStepTest, AnAxisWithoutItsFlagIsReportedRawButStillCounts) {
  JOYCAPSA caps = SimJoystickDriver::KitCaps();
  caps.wCaps = JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV;  // no Z
  sim.joysticks.Plug(0, caps);
  SetScaling(false, true);
  StartPolling();
  log.Clear();
  // R moves by as much as Z but conditions back to 32767, its earlier position. Only Z, which has
  // no flag, has changed.
  sim.joysticks.SetAxes(0, {32767, 32767, 32800, 32800, 32767, 32767});
  Step();
  const auto axes = log.Axes();
  ASSERT_EQ(axes.size(), 1u) << "Z alone changed: the event fires";
  EXPECT_EQ(axes[0].value[2], 33) << "Z unconditioned: 32800 - 32767";
  EXPECT_EQ(axes[0].value[3], 0) << "R conditioned into its zone";
  EXPECT_EQ(jstick->JoyInfo().dwZpos, 32800u);
}

TEST_F(AxisStepTest, WithoutTheNullZoneRawPositionsAreComparedAndScaledAsRead) {
  jstick->SetUseNullZone(false);
  SetScaling(false, false);
  StartPolling();
  const auto axes = MoveX(32800);
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0].value[0], 32800);
  EXPECT_EQ(jstick->JoyInfo().dwXpos, 32800u);
  EXPECT_EQ(MoveX(32801).size(), 1u) << "every raw change fires";
}

TEST_F(AxisStepTest, WhileAxesAreNotMonitoredNothingFiresAndTheLastReportStays) {
  StartPolling();
  MoveX(0);
  jstick->SetMonitorAxis(false);
  EXPECT_TRUE(MoveX(50000).empty());
  EXPECT_EQ(jstick->JoyInfo().dwXpos, 50000u) << "not conditioned either";
  EXPECT_TRUE(MoveX(0).empty());
  jstick->SetMonitorAxis(true);
  // The comparison is with the last reported position, not the last one read, so the trip to 50000
  // and back leaves no trace.
  Step();
  EXPECT_TRUE(log.Axes().empty()) << "still 0, as reported before";
  jstick->SetMonitorAxis(false);
  sim.joysticks.SetAxis(0, 0, 65535);
  Step();
  jstick->SetMonitorAxis(true);
  // The axis already stood at 65535 while unmonitored. The last report was 0, so the first
  // monitored cycle fires.
  EXPECT_EQ(MoveX(65535).size(), 1u);
}

TEST_F(AxisStepTest, SettingsTakeEffectFromTheNextCycle) {
  StartPolling();
  MoveX(40000);  // ((40000 - 36043) * 65535 / 29491) / 2 + 32767 = 37163
  EXPECT_EQ(jstick->JoyInfo().dwXpos, 37163u);
  // 50 % of 32767 is 16383, so the zone now reaches from 16384 to 49150.
  jstick->SetNullZoneX(50);  // zone 16383: 40000 is inside now
  Step();
  auto axes = log.Axes();
  // Step does not clear the log: the first event is the move to 40000, the second comes from the
  // new zone alone, with the axis at rest.
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_EQ(axes[1].value[0], -1);

  jstick->SetRangeX(1001);
  // Moves the axis away, so that the return to 32767 is a change and fires.
  const auto centre = MoveX(65535);
  MoveX(32767);
  axes = log.Axes();
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0].value[0], 0) << "32767 * 1001 / 65535 - 500 = 500 - 500";
  EXPECT_EQ(centre.size(), 1u);
}

TEST_F(AxisStepTest, RangesBeyond32768DoNotOverflow) {
  jstick->SetRangeX(INT32_MAX);
  StartPolling();
  const auto axes = MoveX(65535);
  ASSERT_EQ(axes.size(), 1u);
  // 65535 * 2147483647 / 65535 - 2147483647 / 2, computed without a 32-bit overflow.
  EXPECT_EQ(axes[0].value[0], 1073741824);
}

TEST_F(AxisStepTest, AnAxisWithAHalfRangeOfZeroIsLeftUnconditioned) {
  JOYCAPSA caps = SimJoystickDriver::KitCaps();
  // With a maximum of 1 the half-range is 1 / 2 = 0 in whole numbers. Raw 1 is then the top of the
  // axis and reports 100 %.
  caps.wXmax = 1;
  sim.joysticks.Plug(0, caps);
  SetScaling(false, false);
  sim.joysticks.SetAxis(0, 0, 0);
  StartPolling();
  const auto axes = MoveX(1);
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0].value[0], 1);
  EXPECT_EQ(axes[0].pc[0], 100.0f);
}

TEST_F(AxisStepTest, FailedReadsConditionTheWrittenBackPositionUntilItSettles) {
  StartPolling();
  MoveX(65535);
  MoveX(10000);
  ASSERT_EQ(jstick->JoyInfo().dwXpos, 11110u);
  // A failed read leaves the written-back position in place, so each cycle conditions it again:
  // 11110 becomes 11110 * 32767 / 29491 = 12344, and so on. Growing by about a ninth each time, it
  // enters the zone after some ten cycles and stays at 32767.
  sim.joysticks.SetReadsFail(0, true);
  std::vector<std::int32_t> xs;
  for (int cycle = 0; cycle < 30; ++cycle) {
    log.Clear();
    Step();
    for (const AxisReport& a : log.Axes()) xs.push_back(a.value[0]);
  }
  ASSERT_GE(xs.size(), 3u) << "the written-back position keeps moving";
  EXPECT_LT(xs.size(), 30u) << "and settles";
  // The position climbs toward the centre from below, so each report must be larger than the one
  // before.
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]);
  EXPECT_EQ(jstick->JoyInfo().dwXpos, 32767u);
  EXPECT_EQ(xs.back(), -1);
}

}  // namespace
}  // namespace pw
