// What the tests against the real system share: scratch folders, bounded waits and
// environment variables set for a while.
#pragma once

#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace pw::test {

// An environment variable set (nullptr: unset) for the life of the object, restored after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Polls condition every `every` until it holds or limit has passed; whether it held. For
// what happens outside the test's hands (another process, a device, a server), never in
// place of a synchronisation the test could have.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                      std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// The same for the test programs, whose time limits come in seconds on their command lines.
inline bool WaitFor(double seconds, const std::function<bool()>& condition) {
  return WaitUntil(condition, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)),
                   std::chrono::milliseconds(20));
}

// The sentences of a notice: ends of sentence are '.', '!' or '?' before a space, a line
// end or the end (a file name's dot is none).
inline int Sentences(const std::string& text) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '.' && text[i] != '!' && text[i] != '?') continue;
    if (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n') ++n;
  }
  return n;
}

// Where scratch files go: TMPDIR, else /tmp.
inline std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A fresh folder <TempDir>/<name>.XXXXXX, the user's alone, removed with all it holds, also
// where a test took its own access away.
class Scratch {
 public:
  // A test that acts as another user and opens the folder to it needs one that user can
  // reach: under /tmp when TMPDIR is closed to others (as one from mktemp -d is).
  enum class For { ThisUser, OtherUsersToo };

  explicit Scratch(const std::string& name = "padwise-test", For who = For::ThisUser) {
    std::string parent = TempDir();
    struct stat st {};
    if (who == For::OtherUsersToo && (stat(parent.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)))
      parent = "/tmp";
    std::string path = parent + "/" + name + ".XXXXXX";
    if (mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + path);
    FDir = path;
  }
  ~Scratch() {
    Unlock(FDir);
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& Dir() const { return FDir; }
  std::string Path() const { return FDir.string(); }

 private:
  // Gives the owner back the folders below dir, so that all of it can go.
  static void Unlock(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator it(dir, ignored), end; it != end; it.increment(ignored))
      if (fs::is_directory(it->symlink_status(ignored))) Unlock(it->path());
  }

  std::filesystem::path FDir;
};

}  // namespace pw::test
