// What XkbLayout::Refresh costs on the typing path, where it runs before each key: with
// nothing new from the compositor (the usual case), and when a group or a keymap came in.
// The compositor is the tests' one, in this process.
#include <benchmark/benchmark.h>

#include <string>

#include "backends/linux/linux_layout.h"
#include "tests/linux/fake_compositor.h"

namespace pw {
namespace {

// A layout from names: Refresh returns at once, the floor of the others.
void BM_RefreshByNames(benchmark::State& state) {
  std::string error;
  auto layout = XkbLayout::FromNames("de", nullptr, &error);
  if (!layout) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    layout->Refresh();
    benchmark::DoNotOptimize(layout->KeyOfVk('Z'));
  }
}
BENCHMARK(BM_RefreshByNames);

void BM_RefreshWaylandNothingNew(benchmark::State& state) {
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("de"));
  std::string error;
  auto layout = XkbLayout::FromWayland(compositor.Socket(), &error);
  if (!layout) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    layout->Refresh();
    benchmark::DoNotOptimize(layout->KeyOfVk('Z'));
  }
}
BENCHMARK(BM_RefreshWaylandNothingNew);

// The group switches before each Refresh; the compositor's send is not timed.
void BM_RefreshWaylandGroupChange(benchmark::State& state) {
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("us,de"));
  std::string error;
  auto layout = XkbLayout::FromWayland(compositor.Socket(), &error);
  if (!layout) return state.SkipWithError(error.c_str());
  std::uint32_t group = 0;
  for (auto _ : state) {
    state.PauseTiming();
    compositor.SendGroup(group ^= 1);
    state.ResumeTiming();
    layout->Refresh();
    benchmark::DoNotOptimize(layout->KeyOfVk('Z'));
  }
}
BENCHMARK(BM_RefreshWaylandGroupChange);

// A new keymap before each Refresh: it is compiled and the tables are built again.
void BM_RefreshWaylandKeymapChange(benchmark::State& state) {
  FakeCompositor compositor(true, true);
  const std::string keymaps[] = {KeymapText("us"), KeymapText("de")};
  compositor.SetKeymap(keymaps[0]);
  std::string error;
  auto layout = XkbLayout::FromWayland(compositor.Socket(), &error);
  if (!layout) return state.SkipWithError(error.c_str());
  int next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    compositor.SetKeymap(keymaps[next ^= 1]);
    state.ResumeTiming();
    layout->Refresh();
    benchmark::DoNotOptimize(layout->KeyOfVk('Z'));
  }
}
BENCHMARK(BM_RefreshWaylandKeymapChange);

// The keymap in use sent again, as a compositor does when its active keyboard changes.
void BM_RefreshWaylandSameKeymapAgain(benchmark::State& state) {
  FakeCompositor compositor(true, true);
  const std::string keymap = KeymapText("de");
  compositor.SetKeymap(keymap);
  std::string error;
  auto layout = XkbLayout::FromWayland(compositor.Socket(), &error);
  if (!layout) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    compositor.SetKeymap(keymap);
    state.ResumeTiming();
    layout->Refresh();
    benchmark::DoNotOptimize(layout->KeyOfVk('Z'));
  }
}
BENCHMARK(BM_RefreshWaylandSameKeymapAgain);

}  // namespace
}  // namespace pw

BENCHMARK_MAIN();
