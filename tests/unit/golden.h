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
#include <string_view>
#include <vector>

namespace pw::golden {

inline std::string ReadAll(const std::filesystem::path& p) {
  // Through rdbuf: istreambuf_iterator here makes GCC 12 see a null dereference in libstdc++.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// Bytes as a golden file writes them: printable ASCII as it is, \\ and \xHH for the rest.
inline std::string Escape(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The inverse of Escape.
inline std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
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
