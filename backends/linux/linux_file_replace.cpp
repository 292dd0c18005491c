#include "backends/linux/linux_file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace pw {
namespace {

// path with its folder as the system names it, for messages ("a/../b" is "b").
std::string Tidy(const std::string& path) {
  char* dir = realpath(ParentOf(path).c_str(), nullptr);
  if (dir == nullptr) return path;
  std::string tidy = std::string(dir) + (dir[1] == '\0' ? "" : "/") + BaseOf(path);
  std::free(dir);
  return tidy;
}

// A temporary file beside target is ".<name>.padwise-" and six letters or digits.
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

}  // namespace

std::string ParentOf(const std::string& file) {
  std::size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string BaseOf(const std::string& file) {
  return file.substr(file.find_last_of('/') + 1);  // all of it when there is no slash
}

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
    for (const std::string& base : bases)
      ours = ours || Marked(name, "." + base + std::string(kTempMark));
    if (!ours) continue;
    const int fd =
        openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat now {};
    const bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       fstatat(dir_fd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                       now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    if (stale) unlinkat(dir_fd, entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

int WriteAtomically(const std::string& file, std::string_view bytes, const std::string& aside) {
  int error = 0;
  // A cleaner in another copy may take a temporary file for stale in the moment between its
  // making and its lock; then its rename finds it gone, and a fresh one is written.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string temp = ParentOf(file) + "/." + BaseOf(file) + std::string(kTempMark) +
                       std::string(kTempRandom, 'X');
    // mkostemp opens with O_CREAT | O_EXCL: a name that is taken, a link too, is passed by.
    const int fd = mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    // Held until the rename, so that a cleaner in another copy leaves this file alone.
    flock(fd, LOCK_EX | LOCK_NB);
    error = WriteAll(fd, bytes);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (error == 0 && !aside.empty() && rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT)
      error = errno;
    bool gone = false;
    if (error == 0 && rename(temp.c_str(), file.c_str()) != 0) {
      error = errno;
      struct stat st {};
      struct stat mine {};
      gone =
          error == ENOENT && fstat(fd, &mine) == 0 &&
          (lstat(temp.c_str(), &st) != 0 || st.st_ino != mine.st_ino || st.st_dev != mine.st_dev);
    }
    if (error != 0 && !gone) unlink(temp.c_str());
    close(fd);
    if (!gone) break;
  }
  if (error != 0) return error;
  const int dir_fd = open(ParentOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno;
  error = fsync(dir_fd) == 0 ? 0 : errno;
  close(dir_fd);
  return error;
}

}  // namespace pw
