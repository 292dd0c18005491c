// LinuxKeyStore in a scratch directory: round trips, types, missing and damaged files, things
// that are not files, links, writes that fail half way and saves that were killed.
#include "backends/linux/linux_key_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include "tests/lib/test_support.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Fixture for the tests below. Each test gets its own scratch directory, builds stores on `file`,
// and looks at three things: what the store returns, what lies on disk, and which reports arrived.
// A second store on the same path stands for a fresh start of the program, since it can know only
// what the first one wrote.
class FileKeyStoreTest : public ::testing::Test {
 protected:
  // Only the path is set here and nothing is created, so a test can decide what stands there
  // before the first load.
  void SetUp() override { file = dir + "/padwise/keys.conf"; }

  // The path is taken at the moment of the call, so a test that changes `file` must do so first.
  // Every store made here reports into the same vector, so a check on its size covers all stores
  // of the test.
  LinuxKeyStore Store() {
    return LinuxKeyStore(file,
                         ProblemReport([this](const std::string& m) { reports.push_back(m); }));
  }

  // Reads in binary so that comparisons are byte for byte. A file that does not open gives an
  // empty string, not an error.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces the whole file. The stream is a temporary, so it is flushed and closed before the
  // function returns and a store may load at once.
  void Put(const std::string& text) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // Opens Software\Padwise under root and writes one value; false when either step fails.
  bool Save(LinuxKeyStore& store, std::string_view data, RootKey root = RootKey::LocalMachine) {
    // The key is opened anew for each call and closed whether or not the write succeeded. A save
    // therefore also counts as an open, which matters where the first open after damage is
    // expected to fail.
    KeyStore::Key key = 0;
    if (!store.OpenOrCreate(root, "Software\\Padwise", key)) return false;
    bool ok = store.WriteString(key, "KeySet", data);
    store.Close(key);
    return ok;
  }
  // An absent value and a key that did not open both give nullopt, but the second also marks the
  // test as failed. Callers can thus read an empty result as "no such value".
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

  // The names in the file's folder.
  std::set<std::string> Entries() const {
    // Bare names of whatever is there, including hidden files, links and directories. A set makes
    // the comparison independent of the order in which the directory lists them.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // One way to make a save fail, together with the parts expected in the sentence. `save` must
  // undo its fault before returning, because the same store has to save successfully right
  // afterwards.
  struct FailedSave {
    const char* name;
    std::function<bool(LinuxKeyStore&)> save;  // makes the fault, saves, mends it
    std::string path;                          // named in the sentence
    const char* cause;
    // The advice expected somewhere after the cause.
    std::string what;
  };

  // The save fails, says why and what to do in one sentence, and the next save, with the
  // fault mended, succeeds and clears it.
  void ExpectTheSentence(LinuxKeyStore& store, const FailedSave& c) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.save(store));
    const std::string why = store.WriteFailure();
    // Searching backwards from position 0 can match only at index 0, so this tests that the
    // sentence starts with the given text.
    EXPECT_EQ(why.rfind("Padwise could not write " + c.path + ": " + c.cause + "; ", 0), 0u) << why;
    EXPECT_NE(why.find(c.what), std::string::npos) << why;
    EXPECT_NE(why.find("press OK again."), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    // A full stop followed by a space would begin another sentence. The dot in keys.conf and the
    // one that ends the text have no space after them and do not match.
    EXPECT_EQ(why.find(". "), std::string::npos) << "more than one sentence: " << why;
    ASSERT_TRUE(Save(store, "mended"));
    EXPECT_TRUE(store.WriteFailure().empty());
  }

  // Declared before `dir`, which is initialised from it: members are built in the order of
  // declaration. It is destroyed after the others, so the directory outlives them.
  test::Scratch scratch{"padwise-store"};
  std::string dir = scratch.Path();
  std::string file;
  std::vector<std::string> reports;
};

// Runs load on a thread and waits a bounded time, so that a load that blocks fails the test
// instead of hanging it. Should it block opening the named pipe fifo, opening the pipe's
// other end releases it.
bool FinishesSoon(const std::function<void()>& load, const std::string& fifo = {}) {
  // The async policy forces a real thread; a deferred task would not start until it was waited
  // for, and the bounded wait would never report it ready.
  std::future<void> done = std::async(std::launch::async, load);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    // Rethrows here whatever exception `load` ended with, so that it is not lost on the other
    // thread.
    done.get();
    return true;
  }
  if (!fifo.empty()) {
    // With O_NONBLOCK this open fails at once when nobody is reading the pipe, so the helper
    // cannot hang in turn. If the load is waiting in its own open, this supplies the writer it
    // waits for, and the close then gives it end of file.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  // The thread must have ended before returning, because `load` usually refers to the caller's
  // local variables.
  done.wait();
  return false;
}

TEST_F(FileKeyStoreTest, EveryByteComesBackAndTheFileStaysPrintable) {
  // Builds 260 bytes: 1 to 255, then a zero byte, then "tail". The text after the zero shows
  // whether anything treats the data as a C string and cuts it there.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  all += '\0';
  all += "tail";
  {
    // This store is gone before the next one loads, so the value compared below can only have come
    // from the file.
    LinuxKeyStore store = Store();
    ASSERT_TRUE(Save(store, all));
  }
  LinuxKeyStore fresh = Store();
  auto value = Load(fresh);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, ValueType::String);
  EXPECT_EQ(value->data, all);
  // Checks the raw file, not the value: apart from newlines only printable ASCII may appear, so
  // even a tab or a carriage return has to be written as an escape.
  for (char c : Contents(file))
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E))
        << "byte " << int{static_cast<unsigned char>(c)};
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileKeyStoreTest, ReadsTheThreeTypesAsWrittenByHand) {
  // Covers the latitude given to hand editing: comments, blank lines, a CRLF ending, indentation,
  // and no spaces around the equals sign. In the first value the file holds two backslashes and
  // then x; the pair is read as one backslash, so that x does not start a hex escape, while the
  // later \x41 becomes A. %HOME% comes back unexpanded.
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
  // The length is given because the data contains zero bytes; without it the string would end
  // after the first byte.
  EXPECT_EQ(number->data, std::string("\x01\0\0\0", 4));
  EXPECT_FALSE(Load(store, "Missing").has_value());
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileKeyStoreTest, AWriteKeepsOtherValuesAndSections) {
  // A section and a type that the saves below do not touch. Both saves use the same path under
  // different roots, so the two values also show that the root is part of a section's identity.
  Put("[HKEY_CURRENT_USER\\Software\\Other]\n\"Kept\" = other \"\\x07\"\n");
  LinuxKeyStore store = Store();
  ASSERT_TRUE(Save(store, "machine", RootKey::LocalMachine));
  ASSERT_TRUE(Save(store, "user", RootKey::CurrentUser));
  LinuxKeyStore fresh = Store();
  EXPECT_EQ(Load(fresh, "KeySet", RootKey::LocalMachine)->data, "machine");
  EXPECT_EQ(Load(fresh, "KeySet", RootKey::CurrentUser)->data, "user");
  KeyStore::Key key = 0;
  // Opened in another case than the file has. Opening would create a missing section, so it is the
  // value read next that proves the existing one was found.
  ASSERT_TRUE(fresh.OpenOrCreate(RootKey::CurrentUser, "software\\OTHER", key));
  auto kept = fresh.Read(key, "Kept");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->type, ValueType::Other);
  EXPECT_EQ(kept->data, "\x07");
}

TEST_F(FileKeyStoreTest, AMissingDirectoryIsCreatedPrivateAndTheFileOnlyByAWrite) {
  LinuxKeyStore store = Store();
  // Loading a missing file is no error: the open succeeds and creates the folder, but only the
  // save further down creates the file.
  EXPECT_FALSE(Load(store).has_value());
  struct stat st {};
  ASSERT_EQ(stat((dir + "/padwise").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: access for the owner and for
  // nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(Save(store, "123"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Load(store)->data, "123");
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileKeyStoreTest, ADirectoryThatCannotBeMadeFailsTheOpenAndIsReportedOnce) {
  // A regular file in the middle of the path makes creating the folder fail for root as well,
  // which removing permissions would not do.
  std::ofstream(dir + "/blocker") << "a regular file";
  file = dir + "/blocker/padwise/keys.conf";
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  // Repeated on the same store: the open must fail again, but without adding a second report.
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
    // The vector belongs to the fixture and is shared by all cases, so it has to be emptied before
    // the count below means anything.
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
    // After the failed first open the store carries on with an empty table; nothing is salvaged
    // from the damaged text.
    EXPECT_FALSE(store.Read(key, "KeySet").has_value());
    store.Close(key);
    EXPECT_EQ(reports.size(), 1u);
    // Opening and reading must not touch the file. Only a save may replace it.
    EXPECT_EQ(Contents(file), c.text);
  }
}

TEST_F(FileKeyStoreTest, TheFirstSaveAfterDamageKeepsTheDamagedFileAsBak) {
  const std::string damaged = "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = ??? \"\n";
  Put(damaged);
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  // Uses up the open that fails. The save on the next line opens the key again, and that second
  // open is let through.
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
  // A directory with something in it can be neither replaced by a rename nor removed as an empty
  // one, so the damaged file cannot be moved to this name, not even by root.
  fs::create_directories(file + ".bak/occupied");
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  // Keeping the damaged file comes before replacing it: when the first cannot be done, the save
  // fails as a whole.
  EXPECT_FALSE(Save(store, "abc"));
  EXPECT_EQ(Contents(file), damaged);
}

// A full disk, as far as the store can tell: the file size limit makes every write beyond
// a few bytes fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    // By default a write beyond the limit raises SIGXFSZ, which ends the process; when it is
    // ignored, the write returns an error instead. It is set before the limit is lowered.
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays, because an unprivileged process could
    // not raise it again in the destructor. The limit holds for the whole process, so keep the
    // scope of this object small.
    rlimit limit{bytes, FOld.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Reverse order of the constructor: the limit goes first, so the signal is still ignored while
    // the limit is in force.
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
  // Opened before the limit applies, so the write is the only step that meets the fault.
  ASSERT_TRUE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  {
    FileSizeLimit full(64);
    EXPECT_FALSE(store.WriteString(key, "KeySet", "abc"));
  }
  // Memory must agree with the disk: after a failed write the store gives the old value again, not
  // the one it could not save.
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

// --- things that are not a key file --------------------------------------------------------

// What may stand where the file should be; each makes a load that says the file is damaged
// and returns at once, and the save that follows puts a file there.
struct NotAFile {
  // Becomes the last part of the test's name, so it must be unique and consist of letters, digits
  // or underscores.
  const char* name;
  // Makes it at path (in dir); false when the machine cannot.
  std::function<bool(const std::string& path, const std::string& dir)> make;
  const char* told;  // part of the report
  // Null when no pipe is involved. Otherwise the test passes it on so that a blocked load can be
  // released.
  const char* pipe;  // a named pipe it makes, relative to dir
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct, so it must stay in the namespace of NotAFile.
void PrintTo(const NotAFile& c, std::ostream* os) {
  *os << c.name;
}

bool MakeFifo(const std::string& path, const std::string& /*dir*/) {
  return mkfifo(path.c_str(), 0600) == 0;
}
// The link's text is resolved from the folder that holds the link, so "../pipe" in padwise leads
// to the pipe made directly in `dir`.
bool LinkToFifo(const std::string& path, const std::string& dir) {
  return mkfifo((dir + "/pipe").c_str(), 0600) == 0 && symlink("../pipe", path.c_str()) == 0;
}
// Reading /dev/null gives end of file at once, just like an empty file, so only a look at the type
// can tell the two apart.
bool LinkToDevNull(const std::string& path, const std::string& /*dir*/) {
  return symlink("/dev/null", path.c_str()) == 0;
}
bool MakeSocket(const std::string& path, const std::string& /*dir*/) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit in sun_path, so a length equal to the array's
  // size is already too long.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool made =
      fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);  // the socket file stays, with no one listening
  return made;
}
// Sparse: 64 MiB that take no room on the disk.
bool MakeHugeFile(const std::string& path, const std::string& /*dir*/) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool made = fd >= 0 && ftruncate(fd, 64 << 20) == 0;
  if (fd >= 0) close(fd);
  return made;
}
bool MakeFileOneByteTooLarge(const std::string& path, const std::string& /*dir*/) {
  std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string \"12\"\n";
  // Starts with a sound table and fills up with one long comment line, so the size is the only
  // reason to refuse it.
  text.resize(LinuxKeyStore::kMaxFileBytes + 1, '#');
  std::ofstream(path, std::ios::binary) << text;
  return true;
}

const NotAFile kNotAFile[] = {
    {"NamedPipe", MakeFifo, "a named pipe", "padwise/keys.conf"},
    {"LinkToANamedPipe", LinkToFifo, "a named pipe", "pipe"},
    {"LinkToADevice", LinkToDevNull, "a device", nullptr},
    {"Socket", MakeSocket, "a socket", nullptr},
    {"HugeSparseFile", MakeHugeFile, "larger than 64 KiB", nullptr},
    {"FileOneByteOverTheLimit", MakeFileOneByteTooLarge, "larger than 64 KiB", nullptr},
};

class NotAFileTest : public FileKeyStoreTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(NotAFileTest, IsDamagedWithoutWaitingAndTheSavePutsAFileThere) {
  fs::create_directories(fs::path(file).parent_path());
  ASSERT_TRUE(GetParam().make(file, dir)) << std::strerror(errno);
  LinuxKeyStore store = Store();
  // Starts as true so that the check below fails unless the load really ran and was refused.
  bool opened = true;
  ASSERT_TRUE(FinishesSoon(
      [&] {
        KeyStore::Key key = 0;
        opened = store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key);
        if (opened) store.Close(key);
      },
      GetParam().pipe != nullptr ? dir + "/" + GetParam().pipe : std::string()))
      << "the load waited for the other end of a pipe";
  EXPECT_FALSE(opened);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(file), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find(GetParam().told), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("saving keys with OK replaces the file"), std::string::npos)
      << reports[0];

  // The thing is kept as .bak, a file takes its place, and a fresh start reads it.
  struct stat before {};
  // lstat looks at the link itself where `file` is one. The equal inode number below then shows
  // that this very object was moved to .bak, not a copy and not what the link leads to.
  ASSERT_EQ(lstat(file.c_str(), &before), 0);
  ASSERT_TRUE(Save(store, "abc"));
  struct stat kept {};
  ASSERT_EQ(lstat((file + ".bak").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, before.st_ino);
  struct stat now {};
  ASSERT_EQ(lstat(file.c_str(), &now), 0);
  EXPECT_TRUE(S_ISREG(now.st_mode));
  LinuxKeyStore fresh = Store();
  EXPECT_EQ(Load(fresh)->data, "abc");
  EXPECT_EQ(reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(FileKeyStoreTest, NotAFileTest, ::testing::ValuesIn(kNotAFile),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(FileKeyStoreTest, AFileOfExactlyTheLimitLoads) {
  // The text ends in '#', so the filling extends a comment and the table stays valid. Together
  // with the case of one byte more, this pins the limit as inclusive.
  std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string \"12\"\n#";
  text.resize(LinuxKeyStore::kMaxFileBytes, '#');
  Put(text);
  LinuxKeyStore store = Store();
  EXPECT_EQ(Load(store)->data, "12");
  EXPECT_TRUE(reports.empty());
}

TEST_F(FileKeyStoreTest, ASaveThatWouldPassTheLimitFailsAndSaysWhy) {
  std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"Other\" = string \"";
  // The 3 stands for the closing quote, the newline and one spare byte, so the file ends up one
  // byte below the limit. It loads, but there is no room for another value.
  text.append(LinuxKeyStore::kMaxFileBytes - text.size() - 3, 'x');
  text += "\"\n";
  Put(text);
  LinuxKeyStore store = Store();
  EXPECT_FALSE(Save(store, "123456789:"));
  EXPECT_EQ(Contents(file), text);
  EXPECT_NE(store.WriteFailure().find("larger than 64 KiB"), std::string::npos)
      << store.WriteFailure();
}

TEST_F(FileKeyStoreTest, ManyNamesLoadEachWithTheLastOfItsRepeats) {
  // Distinct names up to near the limit, then every tenth again in another case.
  std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n";
  int names = 0;
  // Stops at three quarters of the limit to leave room for the repeats and the second section.
  while (text.size() < LinuxKeyStore::kMaxFileBytes * 3 / 4)
    text += "\"v" + std::to_string(names++) + "\" = string \"first\"\n";
  for (int n = 0; n < names; n += 10) text += "\"V" + std::to_string(n) + "\" = other \"last\"\n";
  // The same section again in another case. Its value is read through the key opened on the first
  // spelling, so the two must have been merged.
  text += "[hkey_local_machine\\software\\PADWISE]\n\"KeySet\" = string \"12\"\n";
  ASSERT_LE(text.size(), LinuxKeyStore::kMaxFileBytes);
  Put(text);
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  ASSERT_TRUE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  ASSERT_GT(names, 1000);
  for (int n = 0; n < names; ++n) {
    auto value = store.Read(key, "v" + std::to_string(n));
    ASSERT_TRUE(value.has_value()) << n;
    // For example, v20 is repeated as V20 and gives "last", while v21 occurs once and keeps
    // "first".
    EXPECT_EQ(value->data, n % 10 == 0 ? "last" : "first") << n;
  }
  EXPECT_EQ(store.Read(key, "KeySet")->data, "12");
  store.Close(key);
  EXPECT_TRUE(reports.empty());
}

// --- links ------------------------------------------------------------------------------------

TEST_F(FileKeyStoreTest, ASaveGoesThroughLinksToTheFileTheyLeadTo) {
  // '@' stands for the scratch directory, whose path is known only at run time.
  const struct {
    const char* name;
    std::vector<std::string> links;  // the first is made at keys.conf, each leads to the next
    bool targetExists;
  } cases[] = {
      {"relative", {"../dotfiles/keys.conf"}, true},
      {"absolute", {"@/dotfiles/keys.conf"}, true},
      {"two links", {"../chain", "dotfiles/keys.conf"}, true},
      {"leading nowhere yet", {"../dotfiles/keys.conf"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one scratch directory. remove_all deletes a link itself and does not follow
    // it.
    fs::remove_all(dir + "/padwise");
    fs::remove_all(dir + "/dotfiles");
    fs::remove_all(dir + "/chain");
    fs::create_directories(dir + "/padwise");
    fs::create_directories(dir + "/dotfiles");
    const std::string target = dir + "/dotfiles/keys.conf";
    if (c.targetExists)
      std::ofstream(target) << "[HKEY_LOCAL_MACHINE\\Software\\Padwise]\n\"KeySet\" = string "
                               "\"old\"\n\"Kept\" = string \"k\"\n";
    std::string at = file;
    for (std::string link : c.links) {
      if (link[0] == '@') link = dir + link.substr(1);
      ASSERT_EQ(symlink(link.c_str(), at.c_str()), 0) << std::strerror(errno);
      // Where the next link goes. For "two links", keys.conf leads to ../chain, so the second link
      // is made at `dir`/chain, and its text is resolved from `dir`. After the last link the value
      // is not used.
      at = dir + "/" + fs::path(link).filename().string();
    }

    LinuxKeyStore store = Store();
    // A link that leads nowhere loads like a missing file: the open succeeds and there is no
    // value.
    EXPECT_EQ(Load(store).has_value(), c.targetExists);
    ASSERT_TRUE(Save(store, "new"));

    EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced";
    LinuxKeyStore fresh = Store();
    EXPECT_EQ(Load(fresh)->data, "new");
    if (c.targetExists) {
      EXPECT_EQ(Load(fresh, "Kept")->data, "k");
    }
    EXPECT_NE(Contents(target).find("\"new\""), std::string::npos);
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir + "/dotfiles"))
      beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"keys.conf"}) << "a temporary file was left";
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(FileKeyStoreTest, ADamagedFileBehindALinkIsKeptBesideIt) {
  fs::create_directories(dir + "/padwise");
  fs::create_directories(dir + "/dotfiles");
  const std::string target = dir + "/dotfiles/keys.conf";
  std::ofstream(target) << "garbage\n";
  ASSERT_EQ(symlink("../dotfiles/keys.conf", file.c_str()), 0);
  LinuxKeyStore store = Store();
  KeyStore::Key key = 0;
  EXPECT_FALSE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  ASSERT_EQ(reports.size(), 1u);
  // The backup belongs beside the file the link leads to. This differs from a link to a pipe or a
  // device, where the link itself is moved away.
  EXPECT_NE(reports[0].find(target + ".bak"), std::string::npos) << reports[0];
  ASSERT_TRUE(Save(store, "abc"));
  EXPECT_EQ(Contents(target + ".bak"), "garbage\n");
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(Load(store)->data, "abc");
}

// --- temporary files --------------------------------------------------------------------------

TEST_F(FileKeyStoreTest, ASaveRemovesStaleTemporaryFilesOfTheStoreOnly) {
  LinuxKeyStore store = Store();
  ASSERT_TRUE(Save(store, "old"));
  const std::string folder = dir + "/padwise/";
  // To count as stale, a name needs the leading dot, the store's file name with or without .bak,
  // and exactly six characters after "padwise-". The last three entries have fitting names, so
  // only being a directory, a link or a locked file spares them.
  const struct {
    const char* name;
    std::string content;  // "/" for a directory, "->" for a link to the file
    bool stale;
  } entries[] = {
      {".keys.conf.padwise-a1B2c3", "half a tab", true},
      {".keys.conf.padwise-000000", "", true},
      {".keys.conf.bak.padwise-Zz9Zz9", "garbage", true},
      {".keys.conf.backup", "the user's own", false},
      {".keys.conf.padwise-a1B2c", "five characters", false},
      {".keys.conf.padwise-a1B2c3d", "seven characters", false},
      {"keys.conf.padwise-a1B2c3", "no leading dot", false},
      {".other.conf.padwise-a1B2c3", "another file's", false},
      {".keys.conf.padwise-dir000", "/", false},
      {".keys.conf.padwise-link00", "->", false},
      {".keys.conf.padwise-held00", "a save in progress", false},
  };
  for (const auto& e : entries) {
    const std::string path = folder + e.name;
    if (e.content == "/")
      fs::create_directory(path);
    else if (e.content == "->")
      fs::create_symlink(file, path);
    else
      std::ofstream(path, std::ios::binary) << e.content;
  }
  // Another save holds its temporary file locked while it writes.
  const int held = open((folder + ".keys.conf.padwise-held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file, not to the process, so this lock shuts out the store's own
  // open of the same file although both are in one process.
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_TRUE(Save(store, "new"));
  close(held);

  std::set<std::string> expected{"keys.conf"};
  for (const auto& e : entries)
    if (!e.stale) expected.insert(e.name);
  EXPECT_EQ(Entries(), expected);
  EXPECT_EQ(Load(store)->data, "new");
}

// A save killed at a random moment leaves the old table or the new one, and whatever it
// left beside them goes with the next save.
TEST_F(FileKeyStoreTest, SavesKilledMidWayLeaveATableAndTheNextSaveCleansUp) {
  {
    LinuxKeyStore store = Store();
    ASSERT_TRUE(Save(store, "0"));
  }
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    // The child sends one byte through this pipe once it is saving steadily, so that the kill does
    // not arrive before the first saves.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      LinuxKeyStore store(file);
      for (int n = 1;; ++n) {
        // _exit skips destructors and exit handlers. The child is a copy of the test process, and
        // its copy of the fixture must not remove the scratch directory that the parent still
        // uses.
        if (!Save(store, std::to_string(n))) _exit(1);
        if (n == 2 && write(ready[1], "s", 1) != 1) _exit(1);  // saving in a loop now
      }
    }
    // The parent's copy of the write end must go first. Then a child that dies early makes the
    // read return 0 and the test fail, instead of waiting for ever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child whose save failed leaves with _exit(1) and is caught here; only death by the signal
    // is expected.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own";

    LinuxKeyStore store = Store();
    auto left = Load(store);
    ASSERT_TRUE(left.has_value());
    EXPECT_FALSE(left->data.empty());
    EXPECT_TRUE(reports.empty()) << reports[0];
    ASSERT_TRUE(Save(store, "after"));
    // The kernel drops a dead process's locks, so a temporary file the child left no longer looks
    // like a save in progress.
    EXPECT_EQ(Entries(), std::set<std::string>{"keys.conf"});
  }
}

// --- why a save failed ------------------------------------------------------------------------

TEST_F(FileKeyStoreTest, AFailedSaveSaysWhyAndWhatToDoInOneSentence) {
  const FailedSave cases[] = {
      {"disk full",
       [&](LinuxKeyStore& store) {
         FileSizeLimit full(64);
         return Save(store, "abc");
       },
       file, "File too large", "free some space"},
      {"a link into a folder that is gone",
       [&](LinuxKeyStore& store) {
         // Replaces the key file by a link into a folder that does not exist. The sentence must
         // name the path the link leads to, since that is where the write fails.
         fs::remove(file);
         fs::create_symlink(dir + "/gone/keys.conf", file);
         const bool saved = Save(store, "abc");
         // Takes the link away again, so that the next save can create a plain file.
         fs::remove(file);
         return saved;
       },
       dir + "/gone/keys.conf", "No such file or directory",
       "make sure the folder " + dir + "/gone exists"},
  };
  for (const auto& c : cases) {
    LinuxKeyStore store = Store();
    ASSERT_TRUE(Save(store, "123"));
    ExpectTheSentence(store, c);
  }
}

// Root may write anywhere: as root, ctest runs this case once more as an unprivileged user
// (run-unprivileged.sh), where it must run.
TEST_F(FileKeyStoreTest, AFolderThatCannotBeWrittenFailsTheSaveAndSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  LinuxKeyStore store = Store();
  ASSERT_TRUE(Save(store, "123"));
  ExpectTheSentence(store,
                    {"folder not writable",
                     [&](LinuxKeyStore& s) {
                       // The folder can still be listed and entered, so the existing file loads,
                       // but no new entry can be made in it.
                       chmod((dir + "/padwise").c_str(), 0500);
                       const bool saved = Save(s, "abc");
                       // Needed for the save that must succeed next, and for removing the scratch
                       // directory.
                       chmod((dir + "/padwise").c_str(), 0700);
                       return saved;
                     },
                     file, "Permission denied", "write access to the folder " + dir + "/padwise"});
}

TEST_F(FileKeyStoreTest, TheDefaultFileFollowsXdgConfigHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because a later setenv may invalidate the pointer from getenv. Afterwards the pointer
  // serves only to tell whether the variable was set.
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

  // XDG_CONFIG_HOME is already unset at this point, so only a former value has to be put back;
  // HOME needs both branches. The checks above are EXPECT, not ASSERT, so a failure does not skip
  // this.
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home)
    setenv("HOME", saved_home.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace pw
