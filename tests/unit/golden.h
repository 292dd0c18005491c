// Golden-file cases: a folder of NAME.in files, each with its expected NAME.out beside it.
// A case is added by adding the two files. With PADWISE_GOLDEN_UPDATE=1 the test writes the
// .out files it would expect instead of comparing (look at the diff before committing it).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace pw::golden {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs codec on every case of the folder; the folder must hold at least one.
inline void RunFolder(const std::filesystem::path& folder,
                      const std::function<std::string(const std::string&)>& codec) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".in") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no cases in " << folder;
  const char* update = std::getenv("PADWISE_GOLDEN_UPDATE");
  for (const fs::path& in : inputs) {
    fs::path out = in;
    out.replace_extension(".out");
    const std::string got = codec(ReadAll(in));
    if (update != nullptr && std::string(update) == "1") {
      std::ofstream(out, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(out)) << "no expected output for " << in;
    EXPECT_EQ(ReadAll(out), got) << "case " << in.filename().string();
  }
}

}  // namespace pw::golden
