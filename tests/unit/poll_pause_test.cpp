// The pause's rules as tables: what the worker's pause is after each kind of cycle, and how
// the flood rule meters cycles that input starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/PollPause.h"

namespace pw {
namespace {

struct PlanCase {
  std::string name;
  PauseInput in;
  PausePlan want;
};

TEST(PollPauseTest, ThePlanOfEachKindOfCycle) {
  constexpr DWORD kNone = INFINITE;
  const PlanCase cases[] = {
      {"no wait: the plain Sleep", {10, false, false, true, false}, {10, false, 0, false}},
      {"no wait, a cycle that fired", {10, false, false, true, true}, {10, false, 0, false}},
      {"quiet: no limit, no fine timer", {10, true, true, true, false}, {10, true, kNone, true}},
      {"fired: the limit", {10, true, true, true, true}, {10, true, 10, false}},
      {"a failed read: the limit", {10, true, true, false, false}, {10, true, 10, false}},
      {"a failed read that fired", {7, true, true, false, true}, {7, true, 7, false}},
      {"quiet on a device it cannot wait on: the timer stays",
       {10, true, false, true, false},
       {10, true, kNone, false}},
      {"ThreadIntensity 0 only yields", {0, true, true, true, false}, {0, false, 0, false}},
      {"a negative intensity is 0", {-5, true, true, true, false}, {0, false, 0, false}},
      {"the largest intensity",
       {INT32_MAX, true, true, true, true},
       {static_cast<DWORD>(INT32_MAX), true, static_cast<DWORD>(INT32_MAX), false}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PausePlan got = PlanPause(c.in);
    EXPECT_EQ(got.sleep, c.want.sleep);
    EXPECT_EQ(got.wait, c.want.wait);
    EXPECT_EQ(got.limit, c.want.limit);
    EXPECT_EQ(got.coarse, c.want.coarse);
  }
}

struct BurstCase {
  std::string name;
  std::vector<DWORD> inputs;  // the tick of each input, in order
  std::vector<DWORD> sleeps;  // what Take answers for each
};

TEST(PollPauseTest, TheBurstThenOneCycleATick) {
  const BurstCase cases[] = {
      {"four at once", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"the fifth in the same tick waits", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 1}},
      {"one a tick is never held back", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a tick earns one cycle back", {0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 1}},
      {"four quiet ticks give the whole burst again",
       {0, 0, 0, 0, 4, 4, 4, 4, 4},
       {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"the tick count wraps",
       {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 2, 2, 2, 2},
       {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(c.name);
    BurstCredit burst;
    burst.Reset(c.inputs.front());
    std::vector<DWORD> got;
    for (DWORD tick : c.inputs) got.push_back(burst.Take(tick));
    EXPECT_EQ(got, c.sleeps);
  }
}

}  // namespace
}  // namespace pw
