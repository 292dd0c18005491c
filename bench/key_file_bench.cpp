// The key file's parse against the number of distinct value names, to show that it grows
// in step with the text; and a load of the largest file the store accepts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backends/linux/linux_key_file_format.h"
#include "backends/linux/linux_key_store.h"

namespace pw {
namespace {

std::string DistinctNames(std::int64_t names) {
  std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n";
  for (std::int64_t n = 0; n < names; ++n)
    text += "\"name" + std::to_string(n) + "\" = string \"x\"\n";
  return text;
}

void BM_ParseDistinctNames(benchmark::State& state) {
  const std::string text = DistinctNames(state.range(0));
  std::vector<KeyFileSection> sections;
  int line = 0;
  std::string problem;
  for (auto _ : state) {
    if (!ParseKeyFile(text, sections, line, problem)) state.SkipWithError("did not parse");
    benchmark::DoNotOptimize(sections.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDistinctNames)->RangeMultiplier(4)->Range(640, 40960)->Complexity();

// OpenOrCreate of a file just under the limit, read from the disk each time, as at start.
void BM_LoadLargestFile(benchmark::State& state) {
  char scratch[] = "/tmp/padwise-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const std::string file = std::string(scratch) + "/keys.conf";
  std::string text = DistinctNames(3000);
  text.resize(LinuxKeyStore::kMaxFileBytes - 100);
  text.resize(text.rfind('\n') + 1);
  std::ofstream(file, std::ios::binary) << text;
  LinuxKeyStore store(file);
  for (auto _ : state) {
    KeyStore::Key key = 0;
    if (!store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key))
      state.SkipWithError("did not open");
    store.Close(key);
  }
  unlink(file.c_str());
  rmdir(scratch);
}
BENCHMARK(BM_LoadLargestFile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pw

BENCHMARK_MAIN();
