#include "backends/linux/linux_key_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace pw {
namespace {

const char* RootName(RootKey root) {
  return root == RootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool Printable(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string ParentOf(const std::string& file) {
  std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string BaseOf(const std::string& file) {
  return file.substr(file.find_last_of('/') + 1);  // all of it when there is no slash
}

// Creates dir and its missing parents, private to the user.
bool MakeDirectories(const std::string& dir, std::string& why) {
  for (std::size_t end = 1; end <= dir.size(); ++end) {
    if (end != dir.size() && dir[end] != '/') continue;
    std::string part = dir.substr(0, end);
    if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something other than a file";
}

enum class ReadResult { Read, Missing, Failed, NotRegular, TooLarge };

// At most LinuxKeyStore::kMaxFileBytes + 1 bytes. what: the error, or the kind of thing
// that stands there instead of a file.
ReadResult ReadWhole(const std::string& file, std::string& content, std::string& what) {
  content.clear();
  // Looked at before it is opened: opening a named pipe waits for a writer, and opening a
  // device may act on it.
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return ReadResult::Missing;  // a link that leads nowhere, too
    what = std::strerror(errno);
    return ReadResult::Failed;
  }
  if (S_ISDIR(st.st_mode)) {
    what = std::strerror(EISDIR);
    return ReadResult::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    what = KindOf(st.st_mode);
    return ReadResult::NotRegular;
  }
  // Without blocking, should a pipe have taken the file's place since; fstat decides.
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    what = std::strerror(errno);
    return ReadResult::Failed;
  }
  ReadResult result = ReadResult::Read;
  if (fstat(fd, &st) != 0) {
    what = std::strerror(errno);
    result = ReadResult::Failed;
  } else if (S_ISDIR(st.st_mode)) {
    what = std::strerror(EISDIR);
    result = ReadResult::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    what = KindOf(st.st_mode);
    result = ReadResult::NotRegular;
  } else if (static_cast<std::uintmax_t>(st.st_size) > LinuxKeyStore::kMaxFileBytes) {
    result = ReadResult::TooLarge;
  }
  char buffer[4096];
  // One byte past the limit tells a file that grew since the fstat.
  while (result == ReadResult::Read && content.size() <= LinuxKeyStore::kMaxFileBytes) {
    const std::size_t room = LinuxKeyStore::kMaxFileBytes + 1 - content.size();
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      what = std::strerror(errno);
      result = ReadResult::Failed;
    }
  }
  if (result == ReadResult::Read && content.size() > LinuxKeyStore::kMaxFileBytes)
    result = ReadResult::TooLarge;
  close(fd);
  if (result != ReadResult::Read) content.clear();
  return result;
}

// path with its folder as the system names it, for messages ("a/../b" is "b").
std::string Tidy(const std::string& path) {
  char* dir = realpath(ParentOf(path).c_str(), nullptr);
  if (dir == nullptr) return path;
  std::string tidy = std::string(dir) + (dir[1] == '\0' ? "" : "/") + BaseOf(path);
  std::free(dir);
  return tidy;
}

// The path a save replaces: the file, or where its symbolic links lead (linked dotfiles),
// so that the links stay. A link to anything but a regular file, or one that cannot be
// followed, is replaced itself; one that leads nowhere yet makes its target.
std::string SaveTarget(const std::string& file) {
  std::string path = file;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
      return errno != ENOENT ? file : path == file ? file : Tidy(path);
    if (S_ISREG(st.st_mode)) return path == file ? path : Tidy(path);
    if (!S_ISLNK(st.st_mode)) return file;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return file;
    link.resize(static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : ParentOf(path) + "/" + link;
  }
  return file;
}

// A save's temporary file beside target is ".<name>.padwise-" and six letters or digits.
constexpr std::string_view kTempMark = ".padwise-";
constexpr std::size_t kTempRandom = 6;

bool LettersOrDigits(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// name is "<prefix>" and six letters or digits.
bool Marked(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kTempRandom && name.substr(0, prefix.size()) == prefix &&
         LettersOrDigits(name.substr(prefix.size()));
}

// Earlier versions named their temporary file ".<name>." and six characters; as that may
// be someone else's name too, such a file goes only when it holds a key table.
bool HoldsAKeyTable(int fd) {
  static constexpr std::string_view kStart = "# Padwise key table, written by Padwise.";
  char start[kStart.size()];
  return pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
         std::string_view(start, sizeof start) == kStart;
}

// Removes the temporary files that saves ended by a crash or a kill left beside the files
// named in bases: only regular files of this user, and none that a save still holds.
void RemoveStaleTemps(const std::string& dir, std::initializer_list<std::string> bases) {
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* listing = fdopendir(dir_fd);
  if (listing == nullptr) {
    close(dir_fd);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    bool ours = false;
    bool earlier = false;
    for (const std::string& base : bases) {
      ours = ours || Marked(name, "." + base + std::string(kTempMark));
      earlier = earlier || Marked(name, "." + base + ".");
    }
    if (!ours && !earlier) continue;
    const int fd =
        openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat now {};
    const bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0 && (ours || HoldsAKeyTable(fd)) &&
                       fstatat(dir_fd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                       now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    if (stale) unlinkat(dir_fd, entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

// 0, or the error of the write.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The old file or the new one, never part of either: a temporary file beside it, synced,
// renamed over it, then the directory synced so that the rename lasts. aside, when given,
// is where the old file goes just before. 0, or the error of the step that failed.
int WriteAtomically(const std::string& file, std::string_view bytes,
                    const std::string& aside = {}) {
  std::string temp =
      ParentOf(file) + "/." + BaseOf(file) + std::string(kTempMark) + std::string(kTempRandom, 'X');
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // Held until the rename, so that a save in another copy leaves this file alone.
  flock(fd, LOCK_EX | LOCK_NB);
  int error = WriteAll(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error == 0 && !aside.empty() && rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT)
    error = errno;
  if (error == 0 && rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  close(fd);
  if (error != 0) return error;
  const int dir_fd = open(ParentOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno;
  error = fsync(dir_fd) == 0 ? 0 : errno;
  close(dir_fd);
  return error;
}

// Why a save failed and what to do, as one sentence.
std::string WriteFailureText(const std::string& file, int error) {
  const std::string dir = ParentOf(file);
  std::string what;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      what = "free some space on that disk";
      break;
    case EROFS:
      what = "make that disk writable";
      break;
    case EACCES:
    case EPERM:
      what = "give yourself write access to the folder " + dir;
      break;
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
      what = "move " + file + " out of the way";
      break;
    case ENOENT:
    case ENOTDIR:
      what = "make sure the folder " + dir + " exists";
      break;
    default:
      what = "check that disk";
      break;
  }
  return "Padwise could not write " + file + ": " + std::strerror(error) + "; " + what +
         " and press OK again.";
}

}  // namespace

LinuxKeyStore::LinuxKeyStore(std::string file, Report report)
    : FFile(std::move(file)), FReport(std::move(report)) {}

std::string LinuxKeyStore::DefaultFile() {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
      home = env;
    } else {
      passwd entry{};
      passwd* found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr)
        home = found->pw_dir;
    }
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/padwise/keys.conf";
}

bool LinuxKeyStore::OpenOrCreate(RootKey root, std::string_view path, Key& key) {
  if (FFile.empty()) {
    Tell(
        "Padwise finds no home directory to keep its key table in, so keys you assign are "
        "not kept: set HOME or XDG_CONFIG_HOME and start Padwise again.");
    return false;
  }
  if (!Printable(path)) return false;  // a section name holds printable ASCII only
  const std::string dir = ParentOf(FFile);
  std::string why;
  if (!MakeDirectories(dir, why)) {
    Tell("Padwise cannot create the folder " + dir + " for its key table (" + why +
         "), so keys you assign are not kept: make it a writable folder and start Padwise "
         "again.");
    return false;
  }
  std::string content;
  const ReadResult read = ReadWhole(FFile, content, why);
  if (read == ReadResult::Failed) {
    Tell("Padwise cannot read its key table " + FFile + " (" + why +
         "), so it uses the default keys: make the file readable or remove it.");
    return false;
  }

  std::vector<Section> sections;
  std::string damage;  // where and how the file is damaged, for the message
  if (read == ReadResult::NotRegular) {
    damage = " (it is " + why + ", not a file)";
  } else if (read == ReadResult::TooLarge) {
    damage = " (it is larger than " + std::to_string(kMaxFileBytes / 1024) +
             " KiB, which no key table is)";
  } else if (int line = 0; !ParseKeyFile(content, sections, line, why)) {
    damage = " at line " + std::to_string(line) + " (it holds " + why + ")";
  }
  if (!damage.empty()) {
    if (!FDamageSeen) {
      FDamageSeen = true;
      Tell("Padwise cannot read its key table " + FFile + damage +
           ", so it uses the default keys; saving keys with OK replaces the file and keeps the "
           "damaged one as " +
           SaveTarget(FFile) + ".bak.");
      return false;
    }
    sections.clear();
    // What failed to parse is at hand; a file too large or not a file at all is moved.
    FReplacing = read == ReadResult::Read ? Damage::Copy : Damage::Move;
    FDamagedContent = std::move(content);
  } else {
    FDamageSeen = false;
    FReplacing = Damage::None;
    FDamagedContent.clear();
  }
  FLastReport.clear();
  FSections = std::move(sections);

  std::string name = RootName(root);
  if (!path.empty()) {
    name += '\\';
    name += path;
  }
  if (FindSection(name) == nullptr) FSections.push_back(Section{name, {}});
  key = FNextKey++;
  FOpen[key] = std::move(name);
  return true;
}

std::optional<StoredValue> LinuxKeyStore::Read(Key key, std::string_view name) {
  auto open = FOpen.find(key);
  if (open == FOpen.end()) return std::nullopt;
  Section* section = FindSection(open->second);
  if (section == nullptr) return std::nullopt;
  for (const Value& v : section->values)
    if (SameKeyName(v.name, name)) return v.value;
  return std::nullopt;
}

bool LinuxKeyStore::WriteString(Key key, std::string_view name, std::string_view data) {
  FWriteFailure.clear();
  auto open = FOpen.find(key);
  if (open == FOpen.end()) return false;
  std::vector<Section> sections = FSections;
  Section* section = nullptr;
  for (Section& s : sections)
    if (SameKeyName(s.path, open->second)) section = &s;
  if (section == nullptr) section = &sections.emplace_back(Section{open->second, {}});
  Value* value = nullptr;
  for (Value& v : section->values)
    if (SameKeyName(v.name, name)) value = &v;
  if (value == nullptr) value = &section->values.emplace_back(Value{std::string(name), {}});
  value->value = StoredValue{ValueType::String, std::string(data)};

  const std::string target = SaveTarget(FFile);
  const std::string text = PrintKeyFile(sections);
  if (text.size() > kMaxFileBytes) {
    // The next start would take it for damaged.
    FWriteFailure = "Padwise could not write " + target + ": the key table would be larger than " +
                    std::to_string(kMaxFileBytes / 1024) +
                    " KiB; remove values that Padwise does not use from it and press OK again.";
    return false;
  }
  const std::string bak = target + ".bak";
  RemoveStaleTemps(ParentOf(target), {BaseOf(target), BaseOf(bak)});
  if (FReplacing == Damage::Copy) {
    if (int error = WriteAtomically(bak, FDamagedContent); error != 0) {
      FWriteFailure = WriteFailureText(bak, error);
      return false;
    }
  }
  if (int error = WriteAtomically(target, text, FReplacing == Damage::Move ? bak : std::string());
      error != 0) {
    FWriteFailure = WriteFailureText(target, error);
    return false;
  }
  FSections = std::move(sections);
  FReplacing = Damage::None;
  FDamageSeen = false;
  FDamagedContent.clear();
  return true;
}

void LinuxKeyStore::Close(Key key) {
  FOpen.erase(key);
}

void LinuxKeyStore::Tell(const std::string& message) {
  if (message == FLastReport) return;
  FLastReport = message;
  if (FReport) FReport(message);
}

LinuxKeyStore::Section* LinuxKeyStore::FindSection(const std::string& path) {
  for (Section& s : FSections)
    if (SameKeyName(s.path, path)) return &s;
  return nullptr;
}

}  // namespace pw
