// One polling cycle (read, the three steps, the pause) and SendKeys into the key recorder.
// The cycle runs on the benchmark's thread, on a worker that is never started, with a clock
// whose pause returns at once.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "backends/sim/sim_platform.h"
#include "components/Jstick.h"
#include "components/Sendkeys.h"
#include "platform/clock.h"
#include "platform/joystick.h"

namespace pw {
namespace {

class InstantClock : public Clock {
 public:
  DWORD GetTickCount() override { return 0; }
  void Sleep(DWORD) override {}
};

// A kit at rest whose read costs next to nothing; with `toggle` set, that button goes down
// and up on alternate reads.
class BareKit : public JoystickDriver {
 public:
  explicit BareKit(DWORD toggle) : FToggle(toggle) {}
  MMRESULT joyGetPosEx(UINT, JOYINFOEX* pji) override {
    pji->dwXpos = pji->dwYpos = pji->dwZpos = pji->dwRpos = pji->dwUpos = pji->dwVpos = 32767;
    pji->dwButtons = FButtons;
    pji->dwPOV = JOY_POVCENTERED;
    FButtons ^= FToggle;
    return JOYERR_NOERROR;
  }
  MMRESULT joyGetDevCapsA(UINT, JOYCAPSA* pjc, UINT) override {
    *pjc = SimJoystickDriver::KitCaps();
    return JOYERR_NOERROR;
  }

 private:
  DWORD FToggle;
  DWORD FButtons = 0;
};

class HandWorker : public TPollThread {
 public:
  explicit HandWorker(TJstick* j) : TPollThread(j, nullptr) {}
  using TPollThread::BeginPolling;
  using TPollThread::PollCycle;
};

void RunCycles(benchmark::State& state, JoystickDriver& kit) {
  SimPlatform sim;
  InstantClock clock;
  Platform p = sim.platform();
  p.joysticks = &kit;
  p.clock = &clock;
  TJstick j(nullptr, p);
  int presses = 0;
  j.OnButton = [&presses](TObject*, std::int32_t, bool down) { presses += down ? 1 : 0; };
  HandWorker worker(&j);
  worker.BeginPolling();
  for (auto _ : state) worker.PollCycle();
  benchmark::DoNotOptimize(presses);
  state.counters["presses"] = presses;
}

void BM_PollCycle_NoChange(benchmark::State& state) {
  BareKit kit(0);
  RunCycles(state, kit);
}
BENCHMARK(BM_PollCycle_NoChange);

void BM_PollCycle_ButtonChange(benchmark::State& state) {
  BareKit kit(0b100);  // button 3: a press on one cycle, its release on the next
  RunCycles(state, kit);
}
BENCHMARK(BM_PollCycle_ButtonChange);

// The same at rest through SimJoystickDriver, whose read takes a lock.
void BM_PollCycle_NoChange_SimJoysticks(benchmark::State& state) {
  SimJoystickDriver kit;
  kit.Plug(0, SimJoystickDriver::KitCaps());
  RunCycles(state, kit);
}
BENCHMARK(BM_PollCycle_NoChange_SimJoysticks);

void RunSendKeys(benchmark::State& state, std::string_view keys) {
  SimPlatform sim;
  constexpr std::size_t kBatch = 4096;
  // Room for a batch of the longest string with Shift around every byte: no allocation.
  sim.keyboard.Reserve(kBatch * keys.size() * 4);
  TSendkeys sk(nullptr, sim.platform());
  std::size_t sent = 0;
  for (auto _ : state) {
    sk.SendKeys(keys);
    if (++sent % kBatch == 0) sim.keyboard.Clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void BM_SendKeys_OneByte(benchmark::State& state) {
  RunSendKeys(state, "e");
}
BENCHMARK(BM_SendKeys_OneByte);

void BM_SendKeys_64Bytes(benchmark::State& state) {
  // A quarter of the bytes are capitals, which get the automatic Shift.
  std::string keys;
  for (int i = 0; i < 16; ++i) keys += "Drum";
  RunSendKeys(state, keys);
}
BENCHMARK(BM_SendKeys_64Bytes);

}  // namespace
}  // namespace pw

BENCHMARK_MAIN();
