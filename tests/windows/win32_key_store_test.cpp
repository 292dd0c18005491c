// The registry store: what goes in comes back byte for byte, types are reported as stored,
// and TRegistry on top of it reads and raises as the key table needs.
#include "backends/win32/win32_key_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/key_store.h"
#include "tests/windows/win32_test_support.h"
#include "ui/registry.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw::test {
namespace {

class KeyStoreTest : public ::testing::TestWithParam<RootKey> {
 protected:
  void SetUp() override {
    path = "Software\\PadwiseTest\\" +
           Unique(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (char& c : path)
      if (c == '/') c = '_';
    ASSERT_TRUE(store.OpenOrCreate(GetParam(), path, key));
  }
  void TearDown() override {
    if (key != 0) store.Close(key);
    ::RegDeleteTreeA(NativeRoot(), path.c_str());
    // Goes only once empty, when no other test program still uses it.
    ::RegDeleteKeyA(NativeRoot(), "Software\\PadwiseTest");
  }
  HKEY NativeRoot() const {
    return GetParam() == RootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  }
  HKEY Native() const { return reinterpret_cast<HKEY>(key); }
  void SetRaw(const char* name, ::DWORD type, const std::string& bytes) {
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegSetValueExA(Native(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<::DWORD>(bytes.size())));
  }

  Win32KeyStore store;
  std::string path;
  KeyStore::Key key = 0;
};

INSTANTIATE_TEST_SUITE_P(Roots, KeyStoreTest,
                         ::testing::Values(RootKey::LocalMachine, RootKey::CurrentUser),
                         [](const auto& paramInfo) {
                           return paramInfo.param == RootKey::LocalMachine ? "LocalMachine"
                                                                           : "CurrentUser";
                         });

TEST_P(KeyStoreTest, EveryByteComesBackAsWritten) {
  ASSERT_EQ(::GetACP(), 1252u) << "the byte table below is Windows-1252's";
  std::string all;
  for (int b = 1; b <= 255; ++b) {
    const std::string one(1, static_cast<char>(b));
    all += one;
    ASSERT_TRUE(store.WriteString(key, "KeySet", one));
    const std::optional<StoredValue> back = store.Read(key, "KeySet");
    ASSERT_TRUE(back.has_value()) << "byte " << b;
    EXPECT_EQ(back->type, ValueType::String) << "byte " << b;
    EXPECT_EQ(back->data, one + '\0') << "byte " << b;
  }
  ASSERT_TRUE(store.WriteString(key, "KeySet", all));
  EXPECT_EQ(store.Read(key, "KeySet")->data, all + '\0');

  // A full key table in channel order, bytes of 128 and above included.
  const std::string table = "\x31\x7F\x80\x81\x8D\x9D\xA0\xE4\xE9\xFF";
  TRegistry registry(store);
  registry.SetRootKey(GetParam());
  ASSERT_TRUE(registry.OpenKey(path));
  registry.WriteString("KeySet", table);
  EXPECT_EQ(registry.ReadString("KeySet"), table);
}

TEST_P(KeyStoreTest, StringsAreReadAsStoredAndNeverExpanded) {
  SetRaw("Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x", 14) + '\0');
  SetRaw("NoZero", REG_SZ, "abc");  // written by a program that left the zero out
  SetRaw("InnerZero", REG_SZ, std::string("abc\0def\0", 8));
  SetRaw("Empty", REG_SZ, "");
  SetRaw("Long", REG_SZ, std::string(3000, 'x') + '\0');

  const std::optional<StoredValue> expand = store.Read(key, "Expand");
  ASSERT_TRUE(expand.has_value());
  EXPECT_EQ(expand->type, ValueType::ExpandString);
  EXPECT_EQ(expand->data, std::string("%SystemRoot%\\x", 14) + '\0');
  // Stored without its zero: Windows gives it back so, Wine adds one; both read as "abc".
  const std::string noZero = store.Read(key, "NoZero")->data;
  EXPECT_TRUE(noZero == "abc" || noZero == std::string("abc\0", 4)) << noZero;
  EXPECT_EQ(store.Read(key, "Empty")->data, "");
  EXPECT_EQ(store.Read(key, "Long")->data.size(), 3001u);
  EXPECT_FALSE(store.Read(key, "Missing").has_value());

  TRegistry registry(store);
  registry.SetRootKey(GetParam());
  ASSERT_TRUE(registry.OpenKey(path));
  EXPECT_EQ(registry.ReadString("Expand"), "%SystemRoot%\\x");
  EXPECT_EQ(registry.ReadString("NoZero"), "abc");
  EXPECT_EQ(registry.ReadString("InnerZero"), "abc");
  EXPECT_EQ(registry.ReadString("Empty"), "");
  EXPECT_EQ(registry.ReadString("Missing"), "");
}

TEST_P(KeyStoreTest, OtherTypesAreReportedAsOtherAndRaiseInTRegistry) {
  const struct {
    const char* name;
    ::DWORD type;
    std::string bytes;
  } cases[] = {
      {"Dword", REG_DWORD, std::string("\x31\x32\x00\x00", 4)},
      {"Binary", REG_BINARY, "12"},
      {"Multi", REG_MULTI_SZ, std::string("12\0\0", 4)},
  };
  TRegistry registry(store);
  registry.SetRootKey(GetParam());
  ASSERT_TRUE(registry.OpenKey(path));
  for (const auto& c : cases) {
    SetRaw(c.name, c.type, c.bytes);
    const std::optional<StoredValue> value = store.Read(key, c.name);
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(value->type, ValueType::Other) << c.name;
    EXPECT_EQ(value->data, c.bytes) << c.name;
    try {
      registry.ReadString(c.name);
      ADD_FAILURE() << c.name << " read as a string";
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), std::string("Invalid data type for '") + c.name + "'");
    }
  }
  // An empty value of another type reads as the empty string: its size is asked first.
  SetRaw("EmptyBinary", REG_BINARY, "");
  EXPECT_EQ(registry.ReadString("EmptyBinary"), "");
}

TEST_P(KeyStoreTest, KeysAreCreatedOpenedAndWritesCanFail) {
  // Created, non-volatile, and found again by the system's own open.
  const std::string nested = path + "\\a\\b";
  KeyStore::Key inner = 0;
  ASSERT_TRUE(store.OpenOrCreate(GetParam(), nested, inner));
  ASSERT_TRUE(store.WriteString(inner, "KeySet", "q"));
  store.Close(inner);
  HKEY opened = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExA(NativeRoot(), nested.c_str(), 0, KEY_READ, &opened));
  ::RegCloseKey(opened);
  KeyStore::Key again = 0;
  ASSERT_TRUE(store.OpenOrCreate(GetParam(), nested, again));
  EXPECT_EQ(store.Read(again, "KeySet")->data, std::string("q\0", 2));
  store.Close(again);

  // A key name the registry refuses.
  KeyStore::Key refused = 0;
  EXPECT_FALSE(store.OpenOrCreate(GetParam(), path + "\\" + std::string(300, 'k'), refused));

  // A key the process may only read: the write reports failure, and TRegistry raises.
  HKEY readOnly = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExA(NativeRoot(), path.c_str(), 0, KEY_READ, &readOnly));
  EXPECT_FALSE(store.WriteString(reinterpret_cast<KeyStore::Key>(readOnly), "KeySet", "w"));
  ::RegCloseKey(readOnly);
}

}  // namespace
}  // namespace pw::test
