// LinuxKeyStore in a scratch directory: round trips, types, missing and damaged files, and
// writes that fail half way.
#include "backends/linux/linux_key_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pw {
namespace {

namespace fs = std::filesystem;

class FileKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char scratch[] = "/tmp/padwise-store-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    dir = scratch;
    file = dir + "/padwise/keys.conf";
  }
  void TearDown() override { fs::remove_all(dir); }

  LinuxKeyStore Store() {
    return LinuxKeyStore(file, [this](const std::string& m) { reports.push_back(m); });
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Put(const std::string& text) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // Opens Software\Padwise under root and writes one value; false when either step fails.
  bool Save(LinuxKeyStore& store, std::string_view data, RootKey root = RootKey::LocalMachine) {
    KeyStore::Key key = 0;
    if (!store.OpenOrCreate(root, "Software\\Padwise", key)) return false;
    bool ok = store.WriteString(key, "KeySet", data);
    store.Close(key);
    return ok;
  }
  std::optional<StoredValue> Load(LinuxKeyStore& store, std::string_view name = "KeySet",
                                  RootKey root = RootKey::LocalMachine) {
    KeyStore::Key key = 0;
    if (!store.OpenOrCreate(root, "Software\\Padwise", key)) {
      ADD_FAILURE() << "the key did not open";
      return std::nullopt;
    }
    auto value = store.Read(key, name);
    store.Close(key);
    return value;
  }

  std::string dir;
  std::string file;
  std::vector<std::string> reports;
};

TEST_F(FileKeyStoreTest, EveryByteComesBackAndTheFileStaysPrintable) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  all += '\0';
  all += "tail";
  {
    LinuxKeyStore store = Store();
    ASSERT_TRUE(Save(store, all));
  }
  LinuxKeyStore fresh = Store();
  auto value = Load(fresh);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, ValueType::String);
  EXPECT_EQ(value->data, all);
  for (char c : Contents(file))
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E))
        << "byte " << int{static_cast<unsigned char>(c)};
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileKeyStoreTest, ReadsTheThreeTypesAsWrittenByHand) {
  Put("# a comment\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\r\n"
      "  \"KeySet\" = expand-string \"%HOME%\\\\x\\\"\\x41\"\n"
      "\"Plain\"=string\"abc\"\n"
      "\"Number\" = other \"\\x01\\x00\\x00\\x00\"\n");
  LinuxKeyStore store = Store();
  auto expand = Load(store);
  ASSERT_TRUE(expand.has_value());
  EXPECT_EQ(expand->type, ValueType::ExpandString);
  EXPECT_EQ(expand->data, "%HOME%\\x\"A");
  auto plain = Load(store, "plain");  // names compare without case
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->type, ValueType::String);
  EXPECT_EQ(plain->data, "abc");
  auto number = Load(store, "Number");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->type, ValueType::Other);
  EXPECT_EQ(number->data, std::string("\x01\0\0\0", 4));
  EXPECT_FALSE(Load(store, "Missing").has_value());
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileKeyStoreTest, AWriteKeepsOtherValuesAndSections) {
  Put("[HKEY_CURRENT_USER\\Software\\Other]\n\"Kept\" = other \"\\x07\"\n");
  LinuxKeyStore store = Store();
  ASSERT_TRUE(Save(store, "machine", RootKey::LocalMachine));
  ASSERT_TRUE(Save(store, "user", RootKey::CurrentUser));
  LinuxKeyStore fresh = Store();
  EXPECT_EQ(Load(fresh, "KeySet", RootKey::LocalMachine)->data, "machine");
  EXPECT_EQ(Load(fresh, "KeySet", RootKey::CurrentUser)->data, "user");
  KeyStore::Key key = 0;
  ASSERT_TRUE(fresh.OpenOrCreate(RootKey::CurrentUser, "software\\OTHER", key));
  auto kept = fresh.Read(key, "Kept");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->type, ValueType::Other);
  EXPECT_EQ(kept->data, "\x07");
}

TEST_F(FileKeyStoreTest, AMissingDirectoryIsCreatedPrivateAndTheFileOnlyByAWrite) {
  LinuxKeyStore store = Store();
  EXPECT_FALSE(Load(store).has_value());
  struct stat st {};
  ASSERT_EQ(stat((dir + "/padwise").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(Save(store, "123"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Load(store)->data, "123");
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileKeyStoreTest, ADirectoryThatCannotBeMadeFailsTheOpenAndIsReportedOnce) {
  std::ofstream(dir + "/blocker") << "a regular file";
  file = dir + "/blocker/padwise/keys.conf";
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(dir + "/blocker/padwise"), std::string::npos) << reports[0];
  EXPECT_EQ(reports[0].find('\n'), std::string::npos);
}

TEST_F(FileKeyStoreTest, AFileThatCannotBeReadFailsTheOpen) {
  fs::create_directories(file);  // a directory where the file should be
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(file), std::string::npos) << reports[0];
}

TEST_F(FileKeyStoreTest, ADamagedFileIsReportedOnceWithItsLineAndKeptUntouched) {
  const struct {
    const char* text;
    int line;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = strng \"12\"\n", 2},
      {"# header\n\n[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string \"12\n", 4},
      {"\"KeySet\" = string \"12\"\n", 1},
      {"[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string \"\\q\"\n", 2},
      {"[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string \"\\x4\"\n", 2},
      {"[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string \"1\" 2\n", 2},
      {"[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" string \"1\"\n", 2},
      {"[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string\n", 2},
      {"[HKEY_CLASSES_ROOT\\Software\\Padwise]\n", 1},
      {"[HKEY_LOCAL_MACHINE\\Software\\Padwise\n", 1},
      {"\n\nKeySet=12\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reports.clear();
    Put(c.text);
    LinuxKeyStore store = Store();
    KeyStore::Key key = 0;
    EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(file), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("line " + std::to_string(c.line) + " "), std::string::npos)
        << reports[0];
    EXPECT_EQ(reports[0].find('\n'), std::string::npos) << reports[0];
    // The next open lets a save through, without a second report.
    EXPECT_TRUE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
    EXPECT_FALSE(store.Read(key, "KeySet").has_value());
    store.Close(key);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(Contents(file), c.text);
  }
}

TEST_F(FileKeyStoreTest, TheFirstSaveAfterDamageKeepsTheDamagedFileAsBak) {
  const std::string damaged = "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = ??? \"\n";
  Put(damaged);
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  ASSERT_TRUE(Save(store, "abc"));
  EXPECT_EQ(Contents(file + ".bak"), damaged);
  ASSERT_TRUE(Save(store, "abcd"));
  EXPECT_EQ(Contents(file + ".bak"), damaged);  // a sound file is not backed up again
  LinuxKeyStore fresh = Store();
  EXPECT_EQ(Load(fresh)->data, "abcd");
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(FileKeyStoreTest, ASaveThatCannotKeepTheBakLeavesTheDamagedFile) {
  const std::string damaged = "garbage\n";
  Put(damaged);
  fs::create_directories(file + ".bak/occupied");
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  EXPECT_FALSE(Save(store, "abc"));
  EXPECT_EQ(Contents(file), damaged);
}

// A full disk, as far as the store can tell: the file size limit makes every write beyond
// a few bytes fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, FOld.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  sighandler_t FOldHandler;
};

TEST_F(FileKeyStoreTest, AFailedWriteReturnsFalseAndLeavesTheOldTable) {
  LinuxKeyStore store = Store();
  ASSERT_TRUE(Save(store, "123456789:"));
  const std::string before = Contents(file);

  KeyStore::Key key = 0;
  ASSERT_TRUE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  {
    FileSizeLimit full(64);
    EXPECT_FALSE(store.WriteString(key, "KeySet", "abc"));
  }
  EXPECT_EQ(store.Read(key, "KeySet")->data, "123456789:");
  store.Close(key);
  EXPECT_EQ(Contents(file), before);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
  LinuxKeyStore fresh = Store();
  EXPECT_EQ(Load(fresh)->data, "123456789:");
}

TEST_F(FileKeyStoreTest, TheDefaultFileFollowsXdgConfigHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", "/home/drummer", 1);

  setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(LinuxKeyStore::DefaultFile(), "/srv/config/padwise/keys.conf");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  EXPECT_EQ(LinuxKeyStore::DefaultFile(), "/home/drummer/.config/padwise/keys.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(LinuxKeyStore::DefaultFile(), "/home/drummer/.config/padwise/keys.conf");

  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home)
    setenv("HOME", saved_home.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace pw
