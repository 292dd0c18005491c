// The key file's text, parsed and printed without touching a file:
//
//   [HKEY_LOCAL_MACHINE\Software\Padwise]
//   "KeySet" = string "123456789:"
//
// Types are string, expand-string and other; in quotes, \\ \" and \xHH stand for bytes
// that are not printable ASCII, so every byte comes back as it was written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/key_store.h"

namespace pw {

struct KeyFileValue {
  std::string name;
  StoredValue value;
};

struct KeyFileSection {
  std::string path;  // "HKEY_LOCAL_MACHINE\Software\Padwise"
  std::vector<KeyFileValue> values;
};

// Registry names compare without regard to case.
bool SameKeyName(std::string_view a, std::string_view b);

// The sections of text in their order, in time linear in its size. A repeated section
// gathers its values into the first; a repeated value name keeps the later data. False at
// the first line that is not a comment, a section or a value: its number and what it holds
// instead.
bool ParseKeyFile(std::string_view text, std::vector<KeyFileSection>& sections, int& line,
                  std::string& problem);

// The text that ParseKeyFile reads back as sections, with a comment on the form at its top.
std::string PrintKeyFile(const std::vector<KeyFileSection>& sections);

}  // namespace pw
