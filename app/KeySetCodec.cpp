/*
 * Turns the ten-slot key table into two stored strings and back, keeping no state between calls.
 * Encoding marks a hole twice, with a space and with its channel number; decoding leaves a slot at
 * 0 only where both marks agree, so an assigned space key survives the round trip.
 */
#include "app/KeySetCodec.h"

#include <charconv>
#include <system_error>

namespace pw {

namespace {

constexpr char kGapPlaceholder = ' ';

std::array<bool, 10> ParseGaps(std::string_view text) {
  std::array<bool, 10> gap{};
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int n = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    // The end check rejects "2x", and the range check keeps n - 1 inside the array.
    if (ec == std::errc() && end == item.data() + item.size() && n >= 1 && n <= 10)
      gap[static_cast<std::size_t>(n - 1)] = true;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return gap;
}

}  // namespace

StoredKeySet EncodeKeySet(const KeyTable& table) {
  std::size_t length = table.size();
  while (length > 0 && table[length - 1] == 0) --length;
  // Slots a, 0, b and seven zeros give length 3, keySet "a b" and keyGaps "2".
  StoredKeySet stored;
  for (std::size_t i = 0; i < length; ++i) {
    if (table[i] != 0) {
      stored.keySet += static_cast<char>(table[i]);
      continue;
    }
    stored.keySet += kGapPlaceholder;
    if (!stored.keyGaps.empty()) stored.keyGaps += ',';
    stored.keyGaps += std::to_string(i + 1);
  }
  return stored;
}

KeyTable DecodeKeySet(std::string_view keySet, std::string_view keyGaps) {
  const std::array<bool, 10> gap = ParseGaps(keyGaps);
  KeyTable table{};
  for (std::size_t i = 0; i < table.size() && i < keySet.size(); ++i) {
    if (!(gap[i] && keySet[i] == kGapPlaceholder)) table[i] = static_cast<std::uint8_t>(keySet[i]);
  }
  return table;
}

}  // namespace pw
