// When a backend looks at the joysticks again after notices of devices coming and going: one
// rescan per burst, and one follow-up when the burst came too soon after the last look for
// Wine's winmm to look for new devices.
#include "platform/rescan_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace pw::test {
namespace {

struct Scenario {
  const char* what;
  std::optional<DWORD> lastLook;  // the discovery at start or the last rescan; none unknown
  std::vector<DWORD> notices;     // in order
  DWORD rescanMs;                 // how long each rescan takes
  std::vector<DWORD> rescans;     // when rescans start
};

bool NotAfter(DWORD a, DWORD b) {
  return static_cast<std::int32_t>(a - b) <= 0;
}

// Plays the notices against a backend that arms one timer for NextIn and rescans when Due
// says so, as the Win32 UI does; returns when the rescans started.
std::vector<DWORD> Play(const Scenario& s) {
  RescanSchedule schedule;
  if (s.lastLook) schedule.Rescanned(*s.lastLook);
  std::vector<DWORD> started;
  DWORD now = s.notices.front();
  std::size_t next = 0;
  for (int round = 0; round < 100; ++round) {
    const std::optional<DWORD> in = schedule.NextIn(now);
    const bool notice = next < s.notices.size();
    if (!in && !notice) break;
    if (notice && (!in || NotAfter(s.notices[next], now + *in))) {
      now = s.notices[next++];
      schedule.Notice(now);
      continue;
    }
    now += *in;
    if (schedule.Due(now)) {
      started.push_back(now);
      now += s.rescanMs;
      schedule.Rescanned(now);
    }
  }
  EXPECT_TRUE(schedule.Idle()) << s.what;
  return started;
}

TEST(RescanScheduleTest, BurstsGiveOneRescanAndAFollowUpOnlyWhenWinmmMightNotHaveLooked) {
  const Scenario scenarios[] = {
      {"a burst long after the last look: one rescan once it has gathered",
       0,
       {5000, 5010, 5150},
       0,
       {5200}},
      {"a burst soon after start: its rescan, and one more once winmm looks again",
       1000,
       {1500, 1520},
       0,
       {1700, 3100}},
      {"a notice after the burst's rescan moves the follow-up on, from the end of that rescan",
       1000,
       {1500, 2000},
       50,
       {1700, 2200, 3850}},
      {"a burst whose rescan comes just late enough needs no follow-up", 0, {1900}, 0, {2100}},
      {"one that comes a millisecond sooner does", 0, {1899}, 0, {2099, 2100}},
      {"no look known yet: no follow-up", std::nullopt, {100, 120}, 0, {300}},
      {"the tick count wraps", 0xFFFFFF00u, {0xFFFFFF80u}, 0, {0x48, 0x734}},
      {"two bursts far apart: one rescan each", 0, {3000, 3050, 9000, 9100}, 20, {3200, 9200}},
  };
  for (const Scenario& s : scenarios) EXPECT_EQ(Play(s), s.rescans) << s.what;
}

TEST(RescanScheduleTest, ATimerThatComesEarlyFindsNothingDueAndOneThatComesLateServesBoth) {
  RescanSchedule schedule;
  schedule.Rescanned(1000);
  EXPECT_EQ(schedule.NextIn(1000), std::nullopt);
  schedule.Notice(1500);
  EXPECT_EQ(schedule.NextIn(1500), 200u);
  EXPECT_FALSE(schedule.Due(1699));
  EXPECT_EQ(schedule.NextIn(1699), 1u);

  // The UI thread was busy past both planned rescans: one rescan now serves them both.
  EXPECT_TRUE(schedule.Due(3200));
  EXPECT_TRUE(schedule.Idle());
  EXPECT_EQ(schedule.NextIn(3200), std::nullopt);
  EXPECT_FALSE(schedule.Due(3300));
}

TEST(RescanScheduleTest, TheWaitsCanBeChosen) {
  RescanSchedule schedule(RescanTiming{0, 0});
  schedule.Rescanned(1000);
  schedule.Notice(1001);
  EXPECT_EQ(schedule.NextIn(1001), 0u);
  EXPECT_TRUE(schedule.Due(1001));
  EXPECT_TRUE(schedule.Idle()) << "no follow-up when winmm is taken to look every time";
}

}  // namespace
}  // namespace pw::test
