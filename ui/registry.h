// TRegistry over the platform's key store: one key at a time, errors raised as exceptions.
#pragma once

#include <string>

#include "platform/component.h"
#include "platform/key_store.h"
#include "ui/exception.h"

namespace pw {

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry : public TObject {
 public:
  explicit TRegistry(KeyStore& store) : FStore(store) {}
  ~TRegistry() override { CloseKey(); }

  RootKey Root() const { return FRoot; }
  void SetRootKey(RootKey root) { FRoot = root; }

  // Opens key under the root with full access, creating it when missing; closes any key
  // open before.
  bool OpenKey(const std::string& key);
  // "" when the value is missing or empty; raises "Invalid data type for '<name>'" when it
  // is not a string. The data end at their first 0 byte.
  std::string ReadString(const std::string& name);
  // Raises "Failed to set data for '<name>'" when the write fails or no key is open,
  // followed by the store's sentence on why, when it has one.
  void WriteString(const std::string& name, const std::string& value);
  void CloseKey();

 private:
  KeyStore& FStore;
  RootKey FRoot = RootKey::CurrentUser;
  bool FOpen = false;
  KeyStore::Key FKey = 0;
};

}  // namespace pw
