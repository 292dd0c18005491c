#include "backends/win32/win32_key_store.h"

#include <string>

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw {

namespace {

HKEY ToNative(KeyStore::Key key) {
  return reinterpret_cast<HKEY>(key);
}

ValueType TypeOf(::DWORD type) {
  switch (type) {
    case REG_SZ:
      return ValueType::String;
    case REG_EXPAND_SZ:
      return ValueType::ExpandString;
    default:
      return ValueType::Other;
  }
}

}  // namespace

bool Win32KeyStore::OpenOrCreate(RootKey root, std::string_view path, Key& key) {
  const HKEY rootKey = root == RootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::string subKey(path);
  HKEY opened = nullptr;
  // A standard user's HKEY_LOCAL_MACHINE\Software is virtualised for this 32-bit program
  // without a manifest, so this succeeds for everyone who may keep a key table at all.
  const LONG result =
      ::RegCreateKeyExA(rootKey, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &opened, nullptr);
  if (result != ERROR_SUCCESS) return false;
  key = reinterpret_cast<Key>(opened);
  return true;
}

std::optional<StoredValue> Win32KeyStore::Read(Key key, std::string_view name) {
  const std::string valueName(name);
  ::DWORD type = 0;
  ::DWORD size = 0;
  LONG result =
      ::RegQueryValueExA(ToNative(key), valueName.c_str(), nullptr, &type, nullptr, &size);
  if (result != ERROR_SUCCESS) return std::nullopt;
  std::string data;
  // The value may grow between asking its size and reading it; ask again then.
  for (int attempt = 0; attempt < 4 && size > 0; ++attempt) {
    data.assign(size, '\0');
    ::DWORD got = size;
    result = ::RegQueryValueExA(ToNative(key), valueName.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &got);
    if (result == ERROR_SUCCESS) {
      data.resize(got);
      return StoredValue{TypeOf(type), std::move(data)};
    }
    if (result != ERROR_MORE_DATA) return std::nullopt;
    size = got;
  }
  if (size == 0) return StoredValue{TypeOf(type), {}};
  return std::nullopt;
}

bool Win32KeyStore::WriteString(Key key, std::string_view name, std::string_view data) {
  const std::string valueName(name);
  // REG_SZ is stored with its terminating zero.
  const std::string stored = std::string(data) + '\0';
  const LONG result = ::RegSetValueExA(ToNative(key), valueName.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(stored.data()),
                                       static_cast<::DWORD>(stored.size()));
  return result == ERROR_SUCCESS;
}

void Win32KeyStore::Close(Key key) {
  ::RegCloseKey(ToNative(key));
}

}  // namespace pw
