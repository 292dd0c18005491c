// The channel of problem reports: the sink given, else stderr, and the once-only rule.
#include "platform/problem_report.h"

#include <string>
#include <thread>
#include <vector>

namespace pw {
namespace {

TEST(ProblemReportTest, GoesToItsSinkAndEmptyIsNothing) {
  std::vector<std::string> said;
  ProblemReport report([&said](const std::string& m) { said.push_back(m); });
  report("The kit is gone.");
  report("");
  EXPECT_EQ(said, std::vector<std::string>{"The kit is gone."});
}

TEST(ProblemReportTest, WithoutASinkGoesToStderr) {
  // Both ways to have no sink must act alike: none given, and an empty Sink passed in.
  for (ProblemReport report : {ProblemReport(), ProblemReport(ProblemReport::Sink())}) {
    ::testing::internal::CaptureStderr();
    report("No tray.");
    report("");
    // The newline comes from the report, and the empty message adds not even a blank line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No tray.\n");
  }
}

TEST(ProblemReportTest, OnceSaysEachMessageOnceUntilForget) {
  std::vector<std::string> said;
  ProblemReportOnce once(ProblemReport([&said](const std::string& m) { said.push_back(m); }));
  EXPECT_TRUE(once("A"));
  EXPECT_TRUE(once("B"));
  EXPECT_FALSE(once("A"));
  // False though never said before: an empty message doesn't count as said, and the list below has
  // no entry for it.
  EXPECT_FALSE(once(""));
  once.Forget();
  EXPECT_TRUE(once("A"));
  EXPECT_EQ(said, (std::vector<std::string>{"A", "B", "A"}));
}

TEST(ProblemReportTest, OnceHoldsAcrossThreads) {
  // Atomic, so that if two threads did reach the sink at once, neither count would be lost.
  std::atomic<int> said{0};
  ProblemReportOnce once(ProblemReport([&said](const std::string&) { ++said; }));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&once] {
      // 8 threads of 200 calls race with one text: of 1600 calls one may reach the sink.
      for (int i = 0; i < 200; ++i) once("The X server refused a key.");
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(said.load(), 1);
}

}  // namespace
}  // namespace pw
