// The bounded queue of reported states: in order under the bound; past it the newest is kept,
// axis-only states go first, then the two oldest run together so that no press is lost with
// its release.
#include "platform/report_queue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pw {
namespace {

struct State {
  DWORD buttons;
  DWORD x;
  DWORD pov = JOY_POVCENTERED;
  friend bool operator==(const State&, const State&) = default;
};

void PrintTo(const State& s, std::ostream* os) {
  *os << "{buttons " << s.buttons << ", x " << s.x << ", pov " << s.pov << "}";
}

JOYINFOEX Info(const State& s) {
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwButtons = s.buttons;
  info.dwXpos = s.x;
  info.dwPOV = s.pov;
  return info;
}

std::vector<State> Drain(ReportQueue& q) {
  std::vector<State> out;
  JOYINFOEX info{};
  while (q.Pop(&info)) out.push_back({info.dwButtons, info.dwXpos, info.dwPOV});
  return out;
}

constexpr std::size_t kCap = ReportQueue::kCapacity;

struct Case {
  std::string name;
  std::vector<State> pushed;
  std::vector<State> popped;
  std::size_t merged;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  {
    Case c{"under the bound: every state in order", {}, {}, 0};
    for (DWORD i = 0; i < kCap; ++i) c.pushed.push_back({i % 2, i});
    c.popped = c.pushed;
    cases.push_back(c);
  }
  {
    // A full queue of hits, then axis-only noise: each new one takes the place of the last.
    Case c{"past the bound an axis-only newest replaces the newest", {}, {}, 3};
    for (DWORD i = 0; i < kCap; ++i) c.pushed.push_back({i % 2, i});
    for (DWORD x = 100; x < 103; ++x) c.pushed.push_back({(kCap - 1) % 2, x});
    c.popped.assign(c.pushed.begin(), c.pushed.begin() + kCap - 1);
    c.popped.push_back(c.pushed.back());
    cases.push_back(c);
  }
  {
    // Noise in the middle goes before any hit does.
    Case c{"past the bound the oldest axis-only state is dropped", {}, {}, 1};
    c.pushed.push_back({1, 0});
    c.pushed.push_back({1, 1});  // moves only the axis after the one before
    for (DWORD i = 2; i < kCap; ++i) c.pushed.push_back({i % 2, i});
    c.pushed.push_back({kCap % 2, 999});
    c.popped = c.pushed;
    c.popped.erase(c.popped.begin());
    cases.push_back(c);
  }
  {
    // All hits of one pad: the two oldest (press, release) become one press, whose release
    // the next state gives.
    Case c{"past the bound the two oldest run together", {}, {}, 1};
    for (DWORD i = 0; i <= kCap; ++i) c.pushed.push_back({(i + 1) % 2, i});
    c.popped.push_back({1, 1});  // the press kept, the second's axis
    c.popped.insert(c.popped.end(), c.pushed.begin() + 2, c.pushed.end());
    cases.push_back(c);
  }
  {
    // Two pads changing in turn: the merge keeps both changes in one state.
    Case c{"past the bound two changes of different pads share a state", {}, {}, 1};
    c.pushed.push_back({0b01, 0});
    c.pushed.push_back({0b11, 1});
    for (DWORD i = 2; i <= kCap; ++i) c.pushed.push_back({i % 2 == 0 ? 0b10u : 0b11u, i});
    c.popped.push_back({0b11, 1});
    c.popped.insert(c.popped.end(), c.pushed.begin() + 2, c.pushed.end());
    cases.push_back(c);
  }
  {
    Case c{"a point of view's change is kept like a button's", {}, {}, 1};
    for (DWORD i = 0; i < kCap; ++i) c.pushed.push_back({0, i, i % 2 == 0 ? 9000u : 0u});
    c.pushed.push_back({0, 500, 9000});
    c.popped.push_back({0, 1, 0});
    c.popped.insert(c.popped.end(), c.pushed.begin() + 2, c.pushed.end());
    cases.push_back(c);
  }
  return cases;
}

TEST(ReportQueueTest, WhatComesOutForWhatWentIn) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ReportQueue q;
    for (const State& s : c.pushed) q.Push(Info(s));
    EXPECT_EQ(q.Merged(), c.merged);
    EXPECT_EQ(Drain(q), c.popped);
    EXPECT_TRUE(q.Empty());
  }
}

// However long the flood, the queue ends at the newest state and every press fired has its
// release after it.
TEST(ReportQueueTest, AFloodOfHitsEndsAtTheNewestStateWithNothingLeftDown) {
  for (const DWORD last : {0u, 1u}) {
    SCOPED_TRACE(last);
    ReportQueue q;
    std::vector<State> pushed;
    for (DWORD i = 0; i < 10 * kCap; ++i) pushed.push_back({(i + 1) % 2, i});
    if (last != pushed.back().buttons) pushed.push_back({last, 7777});
    for (const State& s : pushed) q.Push(Info(s));
    const std::vector<State> out = Drain(q);
    ASSERT_EQ(out.size(), kCap);
    EXPECT_EQ(out.back(), pushed.back());
    std::size_t edges = 0;
    DWORD down = 0;
    for (const State& s : out) {
      edges += s.buttons != down ? 1 : 0;
      down = s.buttons;
    }
    EXPECT_GE(edges, kCap / 2) << "what the queue holds is mostly hits";
    EXPECT_EQ(edges % 2, last) << "each press has its release, but for one held at the end";
  }
}

// The merge counts changes from the state before the oldest: the last popped, or what Clear
// was given.
TEST(ReportQueueTest, TheMergeStartsFromTheStateBeforeTheOldest) {
  ReportQueue q;
  JOYINFOEX before = Info({0b1, 0});
  q.Clear(before);  // pad 1 already down
  // Pad 1 up, down, up...: the first change is a release, which the merge keeps.
  for (DWORD i = 0; i <= kCap; ++i) q.Push(Info({i % 2, i}));
  const std::vector<State> out = Drain(q);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().buttons, 0u);
  EXPECT_EQ(q.Merged(), 1u);

  // A pop moves the state before the oldest on.
  ReportQueue r;
  r.Push(Info({0, 0}));
  r.Push(Info({1, 1}));
  JOYINFOEX info{};
  ASSERT_TRUE(r.Pop(&info));  // {0}: the state before is now up
  for (DWORD i = 2; i < kCap + 2; ++i) r.Push(Info({i % 2, i}));
  const std::vector<State> rest = Drain(r);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.front().buttons, 1u) << "the press is the first change and is kept";
}

TEST(ReportQueueTest, PopLeavesTheBufferAloneWhenEmptyAndCopiesOnlyTheState) {
  ReportQueue q;
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  info.dwXpos = 42;
  EXPECT_FALSE(q.Pop(&info));
  EXPECT_EQ(info.dwXpos, 42u);
  JOYINFOEX state = Info({0b101, 7, 4500});
  state.dwButtonNumber = 2;
  state.dwSize = 0;
  state.dwFlags = 0;
  q.Push(state);
  ASSERT_TRUE(q.Pop(&info));
  EXPECT_EQ(info.dwSize, sizeof info) << "the caller's own fields stay";
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(JOY_RETURNALL));
  EXPECT_EQ(info.dwButtons, 0b101u);
  EXPECT_EQ(info.dwButtonNumber, 2u);
  EXPECT_EQ(info.dwXpos, 7u);
  EXPECT_EQ(info.dwPOV, 4500u);
}

}  // namespace
}  // namespace pw
