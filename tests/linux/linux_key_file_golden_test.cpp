// The key file's text format against golden files: tests/golden/keyfile/NAME.in is a key
// file as it may lie on disk, NAME.out what the codec reads from it and, for a file that
// parses, the text a save prints for what was read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backends/linux/linux_key_file_format.h"
#include "tests/unit/golden.h"

namespace pw {
namespace {

const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::String:
      return "string";
    case ValueType::ExpandString:
      return "expand-string";
    case ValueType::Other:
      return "other";
  }
  return "?";
}

std::string Parse(const std::string& text) {
  std::vector<KeyFileSection> sections;
  int line = 0;
  std::string problem;
  std::ostringstream out;
  if (!ParseKeyFile(text, sections, line, problem)) {
    out << "damaged at line " << line << ": " << problem << '\n';
    return out.str();
  }
  for (const KeyFileSection& s : sections) {
    out << "section " << golden::Escape(s.path) << '\n';
    for (const KeyFileValue& v : s.values)
      out << "  " << golden::Escape(v.name) << " = " << TypeName(v.value.type) << ' '
          << golden::Escape(v.value.data) << '\n';
  }
  const std::string printed = PrintKeyFile(sections);
  out << "printed:\n" << printed;
  // What a save prints must read back as what was read.
  std::vector<KeyFileSection> again;
  if (!ParseKeyFile(printed, again, line, problem)) out << "PRINTED TEXT DOES NOT PARSE\n";
  return out.str();
}

TEST(KeyFileGolden, EveryFileReadsAsExpected) {
  golden::RunFolder(PADWISE_GOLDEN_DIR "/keyfile", Parse);
}

}  // namespace
}  // namespace pw
