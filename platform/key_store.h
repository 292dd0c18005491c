// The store of the key table: the registry on Windows, a small file elsewhere. Four
// operations, with the registry's meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

enum class RootKey { LocalMachine, CurrentUser };

enum class ValueType { String, ExpandString, Other };

struct StoredValue {
  ValueType type;
  std::string data;  // raw bytes as stored, terminating zero included if it was stored
};

class KeyStore {
 public:
  using Key = std::uintptr_t;

  virtual ~KeyStore() = default;
  // Opens path under root with full access, creating it when missing. False when it can
  // neither be opened nor created.
  virtual bool OpenOrCreate(RootKey root, std::string_view path, Key& key) = 0;
  // The value, or nothing when the key has no value of that name.
  virtual std::optional<StoredValue> Read(Key key, std::string_view name) = 0;
  // Writes a string value (REG_SZ); false when the write failed.
  virtual bool WriteString(Key key, std::string_view name, std::string_view data) = 0;
  virtual void Close(Key key) = 0;
  // After a WriteString that failed: why, and what the user can do, as one sentence; empty
  // when the store cannot tell.
  virtual std::string WriteFailure() const { return {}; }
};

}  // namespace pw
