// The key table's stored form, as a pure pair of functions: the ten slots to the values
// KeySet and KeyGaps, and back. No store, no I/O.
//
// KeySet holds one character a channel, channel 1 first, cut after the last assigned one.
// A channel unassigned before an assigned one holds a space there and is named in KeyGaps
// ("2,5"), so a reader that knows nothing of gaps types a space for it, as an unassigned
// pad does anyway.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pw {

using KeyTable = std::array<std::uint8_t, 10>;  // 0: unassigned

struct StoredKeySet {
  std::string keySet;
  std::string keyGaps;  // empty without gaps; always written, so old gaps never linger
};

StoredKeySet EncodeKeySet(const KeyTable& table);

// Only the first ten characters of keySet count. A channel named in keyGaps is a gap only
// where keySet holds the placeholder; anything in keyGaps that is not a channel number is
// skipped.
KeyTable DecodeKeySet(std::string_view keySet, std::string_view keyGaps);

}  // namespace pw
