#include "backends/linux/linux_key_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pw {
namespace {

constexpr const char* kHeader =
    "# Padwise key table, written by Padwise. Each value is \"name\" = type \"data\", the type\n"
    "# string, expand-string or other; in quotes \\\\, \\\" and \\xHH stand for a backslash, a\n"
    "# quote and any byte that is not printable ASCII.\n";

const char* RootName(RootKey root) {
  return root == RootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::String:
      return "string";
    case ValueType::ExpandString:
      return "expand-string";
    case ValueType::Other:
      break;
  }
  return "other";
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Registry names compare without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool Printable(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string Quoted(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b <= 0x7E) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  out += '"';
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one quoted text at line[pos] (which is '"'); leaves pos after the closing quote.
bool Unquote(std::string_view line, std::size_t& pos, std::string& out, std::string& problem) {
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos == line.size()) break;
    c = line[pos];
    if (c == '\\' || c == '"') {
      out += c;
    } else if (c == 'x' && pos + 2 < line.size() && HexDigit(line[pos + 1]) >= 0 &&
               HexDigit(line[pos + 2]) >= 0) {
      out += static_cast<char>(HexDigit(line[pos + 1]) * 16 + HexDigit(line[pos + 2]));
      pos += 2;
    } else {
      problem = "a backslash that is not \\\\, \\\" or \\x followed by two hex digits";
      return false;
    }
  }
  problem = "quotes that are not closed";
  return false;
}

void SkipBlanks(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

std::string ParentOf(const std::string& file) {
  std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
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

enum class ReadResult { Read, Missing, Failed };

ReadResult ReadWhole(const std::string& file, std::string& content, std::string& why) {
  content.clear();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    why = std::strerror(errno);
    return ReadResult::Failed;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      why = std::strerror(errno);
      close(fd);
      return ReadResult::Failed;
    }
  }
  close(fd);
  return ReadResult::Read;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The old file or the new one, never part of either: a temporary file beside it, synced,
// renamed over it, then the directory synced so that the rename lasts.
bool WriteAtomically(const std::string& file, std::string_view bytes) {
  const std::size_t name = file.find_last_of('/') + 1;  // 0 when there is no slash
  std::string temp = file.substr(0, name) + "." + file.substr(name) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  int dir_fd = open(ParentOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  ok = fsync(dir_fd) == 0;
  close(dir_fd);
  return ok;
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
  ReadResult read = ReadWhole(FFile, content, why);
  if (read == ReadResult::Failed) {
    Tell("Padwise cannot read its key table " + FFile + " (" + why +
         "), so it uses the default keys: make the file readable or remove it.");
    return false;
  }

  std::vector<Section> sections;
  int line = 0;
  std::string problem;
  const bool parsed = Parse(content, sections, line, problem);
  if (!parsed) {
    if (!FDamageSeen) {
      FDamageSeen = true;
      Tell("Padwise cannot read its key table " + FFile + " at line " + std::to_string(line) +
           " (it holds " + problem +
           "), so it uses the default keys; saving keys with OK replaces the file and keeps the "
           "damaged one as " +
           FFile + ".bak.");
      return false;
    }
    sections.clear();
    FDamagedContent = std::move(content);
    FReplacingDamaged = true;
  } else {
    FDamageSeen = false;
    FReplacingDamaged = false;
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

bool LinuxKeyStore::Parse(std::string_view content, std::vector<Section>& sections, int& number,
                          std::string& problem) {
  Section* current = nullptr;
  // One line; false with problem set when it is not a comment, a section or a value.
  auto parse_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t pos = 0;
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] == '#') return true;
    if (line[pos] == '[') {
      while (line.back() == ' ' || line.back() == '\t') line.remove_suffix(1);
      if (line.size() - pos < 2 || line.back() != ']') {
        problem = "a [ that is not closed with ]";
        return false;
      }
      std::string name(line.substr(pos + 1, line.size() - pos - 2));
      std::string root = name.substr(0, name.find('\\'));
      if (!SameName(root, "HKEY_LOCAL_MACHINE") && !SameName(root, "HKEY_CURRENT_USER")) {
        problem = "a section that is not under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER";
        return false;
      }
      current = nullptr;
      for (Section& s : sections)
        if (SameName(s.path, name)) current = &s;
      if (current == nullptr) current = &sections.emplace_back(Section{std::move(name), {}});
      return true;
    }
    if (line[pos] != '"') {
      problem = "text that is neither a [section], a \"value\" nor a # comment";
      return false;
    }
    if (current == nullptr) {
      problem = "a value before the first [section]";
      return false;
    }
    Value value;
    if (!Unquote(line, pos, value.name, problem)) return false;
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] != '=') {
      problem = "a value name without = after it";
      return false;
    }
    ++pos;
    SkipBlanks(line, pos);
    const std::string_view type = line.substr(pos, line.find_first_of(" \t\"", pos) - pos);
    if (type == "string") {
      value.value.type = ValueType::String;
    } else if (type == "expand-string") {
      value.value.type = ValueType::ExpandString;
    } else if (type == "other") {
      value.value.type = ValueType::Other;
    } else {
      problem = "the type \"" + std::string(type) + "\", not string, expand-string or other";
      return false;
    }
    pos += type.size();
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] != '"') {
      problem = "a value without its data in quotes";
      return false;
    }
    if (!Unquote(line, pos, value.value.data, problem)) return false;
    SkipBlanks(line, pos);
    if (pos != line.size()) {
      problem = "text after the closing quote";
      return false;
    }
    auto same = [&](const Value& v) { return SameName(v.name, value.name); };
    auto it = std::find_if(current->values.begin(), current->values.end(), same);
    if (it != current->values.end())
      it->value = std::move(value.value);  // a repeated name: the later line wins
    else
      current->values.push_back(std::move(value));
    return true;
  };
  number = 0;
  while (!content.empty()) {
    ++number;
    std::size_t end = content.find('\n');
    if (!parse_line(content.substr(0, end))) return false;
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
  }
  return true;
}

std::optional<StoredValue> LinuxKeyStore::Read(Key key, std::string_view name) {
  auto open = FOpen.find(key);
  if (open == FOpen.end()) return std::nullopt;
  Section* section = FindSection(open->second);
  if (section == nullptr) return std::nullopt;
  for (const Value& v : section->values)
    if (SameName(v.name, name)) return v.value;
  return std::nullopt;
}

bool LinuxKeyStore::WriteString(Key key, std::string_view name, std::string_view data) {
  auto open = FOpen.find(key);
  if (open == FOpen.end()) return false;
  std::vector<Section> sections = FSections;
  Section* section = nullptr;
  for (Section& s : sections)
    if (SameName(s.path, open->second)) section = &s;
  if (section == nullptr) section = &sections.emplace_back(Section{open->second, {}});
  Value* value = nullptr;
  for (Value& v : section->values)
    if (SameName(v.name, name)) value = &v;
  if (value == nullptr) value = &section->values.emplace_back(Value{std::string(name), {}});
  value->value = StoredValue{ValueType::String, std::string(data)};

  std::string text = kHeader;
  for (const Section& s : sections) {
    text += "\n[" + s.path + "]\n";
    for (const Value& v : s.values)
      text += Quoted(v.name) + " = " + TypeName(v.value.type) + " " + Quoted(v.value.data) + "\n";
  }
  if (FReplacingDamaged && !WriteAtomically(FFile + ".bak", FDamagedContent)) return false;
  if (!WriteAtomically(FFile, text)) return false;
  FSections = std::move(sections);
  FReplacingDamaged = false;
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
    if (SameName(s.path, path)) return &s;
  return nullptr;
}

}  // namespace pw
