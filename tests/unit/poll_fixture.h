// A sim kit at joystick number 1, a component pointed at it whose events are all recorded,
// and a stepped clock, so that a test moves the worker one polling cycle at a time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "backends/sim/sim_platform.h"
#include "components/Jstick.h"

namespace pw::test {

struct AxisReport {
  TObject* sender;
  std::array<std::int32_t, 6> value;
  std::array<float, 6> pc;
};

struct ButtonReport {
  std::int32_t id;
  bool down;
  friend bool operator==(const ButtonReport&, const ButtonReport&) = default;
};

inline void PrintTo(const ButtonReport& b, std::ostream* os) {
  *os << (b.down ? "press " : "release ") << b.id;
}

// Every event of one component, in order, with its sender and the thread it came on.
class EventLog {
 public:
  enum class Kind { Axis, Button, Pov };
  struct Entry {
    Kind kind;
    TObject* sender;
    std::thread::id thread;
  };

  void Attach(TJstick& j) {
    j.OnAxis = [this](TObject* s, std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t R,
                      std::int32_t U, std::int32_t V, float pcX, float pcY, float pcZ, float pcR,
                      float pcU, float pcV) {
      std::lock_guard<std::mutex> lock(FMutex);
      FEntries.push_back({Kind::Axis, s, std::this_thread::get_id()});
      FAxes.push_back({s, {X, Y, Z, R, U, V}, {pcX, pcY, pcZ, pcR, pcU, pcV}});
    };
    j.OnButton = [this](TObject* s, std::int32_t id, bool down) {
      std::lock_guard<std::mutex> lock(FMutex);
      FEntries.push_back({Kind::Button, s, std::this_thread::get_id()});
      FButtons.push_back({id, down});
    };
    j.OnPov = [this](TObject* s, std::int32_t pov) {
      std::lock_guard<std::mutex> lock(FMutex);
      FEntries.push_back({Kind::Pov, s, std::this_thread::get_id()});
      FPovs.push_back(pov);
    };
  }

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FEntries;
  }
  std::vector<AxisReport> Axes() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FAxes;
  }
  std::vector<ButtonReport> Buttons() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FButtons;
  }
  std::vector<std::int32_t> Povs() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FPovs;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FMutex);
    FEntries.clear();
    FAxes.clear();
    FButtons.clear();
    FPovs.clear();
  }

 private:
  mutable std::mutex FMutex;
  std::vector<Entry> FEntries;
  std::vector<AxisReport> FAxes;
  std::vector<ButtonReport> FButtons;
  std::vector<std::int32_t> FPovs;
};

// A one-shot gate that a thread waits at until another opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(FMutex);
    FOpen = true;
    FCond.notify_all();
  }
  // Waits up to SimClock::kGiveUp; true when the gate was opened.
  bool Wait() {
    std::unique_lock<std::mutex> lock(FMutex);
    return FCond.wait_for(lock, SimClock::kGiveUp, [this] { return FOpen; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FOpen = false;
};

// Runs a call on a thread of its own, so that a test can tell a call that returns from one
// that waits for ever.
class Background {
 public:
  explicit Background(std::function<void()> fn)
      : FThread([this, fn = std::move(fn)] {
          fn();
          std::lock_guard<std::mutex> lock(FMutex);
          FDone = true;
          FCond.notify_all();
        }) {}
  ~Background() { FThread.join(); }

  // True when the call has returned, waiting for it up to SimClock::kGiveUp.
  bool Returned() { return ReturnedWithin(SimClock::kGiveUp); }
  // For a call that must not return yet: a correct one never does, however long this waits,
  // so the bound only decides how surely a wrong one is caught.
  bool ReturnedWithin(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FCond.wait_for(lock, bound, [this] { return FDone; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FDone = false;
  std::thread FThread;
};

class PollTest : public ::testing::Test {
 protected:
  PollTest() {
    sim.clock.SetStepped(true);
    sim.joysticks.Plug(0, SimJoystickDriver::KitCaps());
    MakeJstick();
  }
  ~PollTest() override {
    // A worker blocked in a stepped Sleep would never see its stop.
    sim.clock.SetStepped(false);
    jstick.reset();
  }

  void MakeJstick() {
    jstick = std::make_unique<TJstick>(nullptr, sim.platform());
    log.Attach(*jstick);
  }

  // Switches polling on and waits until the worker is in the pause of its first cycle.
  void StartPolling() {
    const std::uint64_t sleeps = sim.clock.Sleeps();
    jstick->SetEnablePolling(true);
    ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
  }
  void Step(std::uint64_t cycles = 1) { ASSERT_TRUE(sim.clock.Step(cycles)); }

  SimPlatform sim;
  EventLog log;
  std::unique_ptr<TJstick> jstick;
};

}  // namespace pw::test
