// The key store on the registry: keys under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, string
// values through the ANSI calls.
#pragma once

#include "platform/key_store.h"

namespace pw {

class Win32KeyStore : public KeyStore {
 public:
  bool OpenOrCreate(RootKey root, std::string_view path, Key& key) override;
  // REG_SZ and REG_EXPAND_SZ as stored (never expanded), every other type as Other.
  std::optional<StoredValue> Read(Key key, std::string_view name) override;
  bool WriteString(Key key, std::string_view name, std::string_view data) override;
  void Close(Key key) override;
};

}  // namespace pw
