/*
 * Keeps registry-style keys and their string values as sections of one text file. OpenOrCreate
 * reads and parses the file, replaces the table in memory and hands out a number that stands for a
 * section name. Read and WriteString look that name up again, so an open key still works after
 * another open has reloaded the table. WriteString edits a copy of the table, writes it out whole
 * and adopts it once the disk has taken it. The damage fields carry what an open found out about
 * an unusable file to the save that replaces it.
 */
#include "backends/linux/linux_key_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "backends/linux/linux_file_replace.h"

namespace pw {
namespace {

// The result begins each section path, so another spelling here would no longer match sections
// already saved.
const char* RootName(RootKey root) {
  return root == RootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Bytes from 0x80 up fail whether char is signed or not: they are either negative, so below 0x20,
// or above 0x7E. Empty text passes, which lets OpenOrCreate open a root itself.
bool Printable(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Creates dir and its missing parents, private to the user.
bool MakeDirectories(const std::string& dir, std::string& why) {
  // Stops at each slash and at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 passes over
  // a leading slash, which would give an empty part.
  for (std::size_t end = 1; end <= dir.size(); ++end) {
    if (end != dir.size() && dir[end] != '/') continue;
    std::string part = dir.substr(0, end);
    if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    why = std::strerror(errno);
    return false;
  }
  // mkdir says EEXIST for a plain file of that name as well, so a stat has to confirm that a
  // directory stands there. It follows links, so a link to a directory will do.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

// The phrase is set into "(it is ..., not a file)" by OpenOrCreate, so it needs its article.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something other than a file";
}

// OpenOrCreate treats these differently: Failed fails the open, NotRegular and TooLarge count as
// damage that a save may replace, and Missing goes on to the parser as empty text.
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
  // The name may lead to something else by now, so the checks are repeated on the descriptor that
  // is read.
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
    // A file of exactly 65536 bytes leaves room for 1 more; that read returns 0 and the result
    // stays Read. Had the file grown, the byte would arrive, make the size 65537 and end the loop
    // as TooLarge.
    const std::size_t room = LinuxKeyStore::kMaxFileBytes + 1 - content.size();
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // An interrupted read (EINTR) does not come here: result is still Read, so the loop tries
      // again.
      what = std::strerror(errno);
      result = ReadResult::Failed;
    }
  }
  if (result == ReadResult::Read && content.size() > LinuxKeyStore::kMaxFileBytes)
    result = ReadResult::TooLarge;
  close(fd);
  // Part of a text must not pass for the whole in a caller that looks at content.
  if (result != ReadResult::Read) content.clear();
  return result;
}

// Why a save failed and what to do, as one sentence.
std::string WriteFailureText(const std::string& file, int error) {
  const std::string dir = ParentOf(file);
  std::string what;
  // The advice goes by the kind of error: EACCES names the folder, since replacing a file by
  // rename needs write access there, not to the file.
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

LinuxKeyStore::LinuxKeyStore(std::string file, ProblemReport report)
    : FFile(std::move(file)), FReport(std::move(report)) {}

std::string LinuxKeyStore::DefaultFile() {
  std::string config;
  // A relative XDG_CONFIG_HOME is passed over in favour of the home directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
      home = env;
    } else {
      // getpwuid_r keeps its strings in buffer, so pw_dir is copied into home before the block
      // ends. A user without an entry gives 0 with found null, hence both tests.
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
    FReport(
        "Padwise finds no home directory to keep its key table in, so keys you assign are "
        "not kept: set HOME or XDG_CONFIG_HOME and start Padwise again.");
    return false;
  }
  if (!Printable(path)) return false;  // a section name holds printable ASCII only
  const std::string dir = ParentOf(FFile);
  std::string why;
  if (!MakeDirectories(dir, why)) {
    FReport("Padwise cannot create the folder " + dir + " for its key table (" + why +
            "), so keys you assign are not kept: make it a writable folder and start Padwise "
            "again.");
    return false;
  }
  std::string content;
  const ReadResult read = ReadWhole(FFile, content, why);
  if (read == ReadResult::Failed) {
    FReport("Padwise cannot read its key table " + FFile + " (" + why +
            "), so it uses the default keys: make the file readable or remove it.");
    return false;
  }

  // Filled as a local first: an open that fails leaves FSections and the open keys as they were.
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
    // FDamageSeen stays set until the file reads well or a save succeeds, so further opens of the
    // same damaged file pass here without another message.
    if (!FDamageSeen) {
      FDamageSeen = true;
      FReport("Padwise cannot read its key table " + FFile + damage +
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
  FReport.Forget();
  FSections = std::move(sections);

  std::string name = RootName(root);
  if (!path.empty()) {
    name += '\\';
    name += path;
  }
  // Adds the section in memory; the file does not change before a WriteString.
  if (FindSection(name) == nullptr) FSections.push_back(Section{name, {}});
  key = FNextKey++;
  FOpen[key] = std::move(name);
  return true;
}

// Answers from the table in memory, so a change made to the file shows after the next
// OpenOrCreate. A closed key, a missing section and a missing name all give nullopt.
std::optional<StoredValue> LinuxKeyStore::Read(Key key, std::string_view name) {
  auto open = FOpen.find(key);
  if (open == FOpen.end()) return std::nullopt;
  Section* section = FindSection(open->second);
  if (section == nullptr) return std::nullopt;
  for (const Value& v : section->values)
    if (SameKeyName(v.name, name)) return v.value;
  return std::nullopt;
}

// An unknown key fails with WriteFailure() empty; the failures after that leave a sentence there.
bool LinuxKeyStore::WriteString(Key key, std::string_view name, std::string_view data) {
  FWriteFailure.clear();
  auto open = FOpen.find(key);
  if (open == FOpen.end()) return false;
  std::vector<Section> sections = FSections;
  Section* section = nullptr;
  for (Section& s : sections)
    if (SameKeyName(s.path, open->second)) section = &s;
  // section and value point into vectors, so each is taken when its vector has stopped growing; an
  // element added later could leave them dangling.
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
  // The copy has to be written before target is replaced. When it fails the save stops, with the
  // damaged file still in place.
  if (FReplacing == Damage::Copy) {
    if (int error = WriteAtomically(bak, FDamagedContent); error != 0) {
      FWriteFailure = WriteFailureText(bak, error);
      return false;
    }
  }
  // For Damage::Move the content was not kept in memory, so the old file itself has to go to bak.
  if (int error = WriteAtomically(target, text, FReplacing == Damage::Move ? bak : std::string());
      error != 0) {
    FWriteFailure = WriteFailureText(target, error);
    return false;
  }
  // Table and file now agree. With FReplacing back at None, later saves leave the .bak alone.
  FSections = std::move(sections);
  FReplacing = Damage::None;
  FDamageSeen = false;
  FDamagedContent.clear();
  return true;
}

// Closing an unknown key does nothing. The section stays in the table and goes into later saves.
void LinuxKeyStore::Close(Key key) {
  FOpen.erase(key);
}

// The pointer leads into FSections and holds until that vector grows or is replaced.
LinuxKeyStore::Section* LinuxKeyStore::FindSection(const std::string& path) {
  for (Section& s : FSections)
    if (SameKeyName(s.path, path)) return &s;
  return nullptr;
}

}  // namespace pw
