/*
 * Holds at most one open key, whose handle ReadString and WriteString use until CloseKey.
 */
#include "ui/registry.h"

namespace pw {

bool TRegistry::OpenKey(const std::string& key) {
  // Closing first means a failed open leaves no key open, not the previous one.
  CloseKey();
  KeyStore::Key k = 0;
  if (!FStore.OpenOrCreate(FRoot, key, k)) return false;
  FKey = k;
  FOpen = true;
  return true;
}

std::string TRegistry::ReadString(const std::string& name) {
  if (!FOpen) return {};
  std::optional<StoredValue> value = FStore.Read(FKey, name);
  // Tested before the type, so an empty value of another type gives "" and does not raise.
  if (!value || value->data.empty()) return {};
  if (value->type != ValueType::String && value->type != ValueType::ExpandString)
    throw ERegistryException("Invalid data type for '" + name + "'");
  std::string s = std::move(value->data);
  // Five bytes "ab\0cd" come back as "ab".
  if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
  return s;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  if (FOpen && FStore.WriteString(FKey, name, value)) return;
  std::string message = "Failed to set data for '" + name + "'";
  // With no key open, the store is not asked for a reason.
  if (const std::string why = FOpen ? FStore.WriteFailure() : std::string(); !why.empty())
    message += ". " + why;
  throw ERegistryException(message);
}

void TRegistry::CloseKey() {
  if (!FOpen) return;
  FStore.Close(FKey);
  FOpen = false;
  FKey = 0;
}

}  // namespace pw
