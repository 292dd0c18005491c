// Fine pacing: the timer resolution is raised once for the outermost bracket and restored
// exactly once, however the brackets nest or race.
#include "backends/win32/win32_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pw::test {
namespace {

std::atomic<int> g_begins{0};
std::atomic<int> g_ends{0};
std::atomic<int> g_raised{0};  // begins minus ends, as the system would count them
std::atomic<bool> g_badPeriod{false};

unsigned FakeBegin(unsigned ms) {
  if (ms != 1) g_badPeriod = true;
  ++g_begins;
  ++g_raised;
  return 0;
}
unsigned FakeEnd(unsigned ms) {
  if (ms != 1) g_badPeriod = true;
  ++g_ends;
  --g_raised;
  return 0;
}

class FinePacing : public ::testing::Test {
 protected:
  void SetUp() override {
    g_begins = 0;
    g_ends = 0;
    g_raised = 0;
    g_badPeriod = false;
  }
  Win32Clock clock{&FakeBegin, &FakeEnd};
};

TEST_F(FinePacing, OnlyTheOutermostBracketChangesTheResolution) {
  clock.BeginFinePacing();
  clock.BeginFinePacing();
  EXPECT_EQ(g_begins, 1);
  clock.EndFinePacing();
  EXPECT_EQ(g_ends, 0) << "restored while a bracket is still open";
  clock.EndFinePacing();
  EXPECT_EQ(g_ends, 1);
  // An end with nothing open must not lower a resolution someone else raised.
  clock.EndFinePacing();
  EXPECT_EQ(g_ends, 1);
  clock.BeginFinePacing();
  clock.EndFinePacing();
  EXPECT_EQ(g_begins, 2);
  EXPECT_EQ(g_ends, 2);
  EXPECT_FALSE(g_badPeriod);
}

TEST_F(FinePacing, RacingBracketsStayBalanced) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 2000; ++i) {
        clock.BeginFinePacing();
        clock.EndFinePacing();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_GE(g_begins, 1);
  EXPECT_EQ(g_begins, g_ends);
  EXPECT_EQ(g_raised, 0);
}

TEST(Clock, SleepWaitsAtLeastAsLongAsAsked) {
  Win32Clock clock;
  clock.BeginFinePacing();
  const DWORD start = clock.GetTickCount();
  clock.Sleep(30);
  // The tick count moves in steps of up to 16 ms; 30 ms cannot read as less than 14.
  EXPECT_GE(clock.GetTickCount() - start, 14u);
  clock.EndFinePacing();
}

}  // namespace
}  // namespace pw::test
