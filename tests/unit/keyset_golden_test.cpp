// The KeySet/KeyGaps encoding against golden files: tests/golden/keyset/NAME.in holds the
// stored values, NAME.out the ten slots they give and what a save of those slots stores.
//
// .in: lines "KeySet: TEXT" and "KeyGaps: TEXT" (a missing line is an empty value), TEXT
// escaped as golden::Escape writes it; '#' lines are comments.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/KeySetCodec.h"
#include "tests/unit/golden.h"

namespace pw {
namespace {

std::string Decode(const std::string& input) {
  std::string keySet, keyGaps;
  std::istringstream in(input);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("KeySet: ", 0) == 0) keySet = golden::Unescape(line.substr(8));
    if (line.rfind("KeyGaps: ", 0) == 0) keyGaps = golden::Unescape(line.substr(9));
  }
  const KeyTable table = DecodeKeySet(keySet, keyGaps);
  std::ostringstream out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    out << "channel " << i + 1 << ": ";
    if (table[i] == 0)
      out << "unassigned\n";
    else
      out << golden::Escape(std::string(1, static_cast<char>(table[i]))) << '\n';
  }
  const StoredKeySet saved = EncodeKeySet(table);
  out << "saved KeySet: " << golden::Escape(saved.keySet) << '\n';
  out << "saved KeyGaps: " << golden::Escape(saved.keyGaps) << '\n';
  // A save read back must give the same slots.
  if (DecodeKeySet(saved.keySet, saved.keyGaps) != table) out << "ROUND TRIP CHANGED THE SLOTS\n";
  return out.str();
}

TEST(KeySetGolden, EveryStoredFormGivesItsSlotsAndSavesBackTheSame) {
  golden::RunFolder(PADWISE_GOLDEN_DIR "/keyset", Decode);
}

}  // namespace
}  // namespace pw
