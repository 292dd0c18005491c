// When a backend looks at the joysticks again after notices of devices coming and going: one
// rescan per burst, and one follow-up after it, once Wine's winmm looks for new devices again.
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

TEST(RescanScheduleTest, EachBurstGivesOneRescanAndOneFollowUpOnceWinmmLooksAgain) {
  const Scenario scenarios[] = {
      {"a burst: one rescan once it has gathered, one more 2.1 s after it",
       0,
       {5000, 5010, 5150},
       0,
       {5200, 7300}},
      {"the follow-up counts from the end of the burst's rescan",
       1000,
       {1500, 1520},
       50,
       {1700, 3850}},
      {"a burst while the follow-up waits: its rescan, and the follow-up moves on after it",
       1000,
       {1500, 2000},
       50,
       {1700, 2200, 4350}},
      {"the tick count wraps", 0xFFFFFF00u, {0xFFFFFF80u}, 0, {0x48, 0x87C}},
      {"two bursts far apart: two rescans each",
       0,
       {3000, 3050, 9000, 9100},
       20,
       {3200, 5320, 9200, 11320}},
      {"no look known before: the same", std::nullopt, {100, 120}, 0, {300, 2400}},
  };
  for (const Scenario& s : scenarios) EXPECT_EQ(Play(s), s.rescans) << s.what;
}

TEST(RescanScheduleTest, ALateTimerServesWhatIsDueAndOnlyABurstsRescanPlansAFollowUp) {
  RescanSchedule schedule;
  schedule.Rescanned(1000);
  EXPECT_EQ(schedule.NextIn(1000), std::nullopt) << "the discovery at start plans nothing";
  schedule.Notice(1500);
  EXPECT_EQ(schedule.NextIn(1500), 200u);
  EXPECT_FALSE(schedule.Due(1699));
  EXPECT_EQ(schedule.NextIn(1699), 1u);

  // The UI thread was busy long past the burst's rescan: it is due once, and its end plans
  // the follow-up from then.
  EXPECT_TRUE(schedule.Due(3200));
  EXPECT_FALSE(schedule.Due(3200));
  schedule.Rescanned(3250);
  EXPECT_EQ(schedule.NextIn(3250), 2100u);
  EXPECT_TRUE(schedule.Due(5400));
  schedule.Rescanned(5400);
  EXPECT_TRUE(schedule.Idle()) << "the follow-up's own rescan plans no other";
}

TEST(RescanScheduleTest, TheWaitsCanBeChosen) {
  RescanSchedule schedule(RescanTiming{0, 0});
  schedule.Rescanned(1000);
  schedule.Notice(1001);
  EXPECT_EQ(schedule.NextIn(1001), 0u);
  EXPECT_TRUE(schedule.Due(1001));
  schedule.Rescanned(1001);
  EXPECT_TRUE(schedule.Idle()) << "no follow-up when winmm is taken to look every time";
}

}  // namespace
}  // namespace pw::test
