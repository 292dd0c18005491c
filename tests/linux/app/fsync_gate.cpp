// A slow disk under a scenario's control, preloaded into the program (LD_PRELOAD): each
// fsync of a file or folder below FSYNC_GATE_UNDER waits for one byte from the named pipe
// FSYNC_GATE_FIFO, which the scenario holds open and writes to when the disk shall answer.
// Unset, or at the pipe's end, every fsync goes on at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

bool Gated(int fd) {
  const char* under = std::getenv("FSYNC_GATE_UNDER");
  if (under == nullptr || under[0] == '\0') return false;
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return false;
  return std::strncmp(path, under, std::strlen(under)) == 0;
}

void WaitForTheDisk() {
  static std::once_flag once;
  static int gate = -1;
  std::call_once(once, [] {
    if (const char* fifo = std::getenv("FSYNC_GATE_FIFO")) gate = open(fifo, O_RDONLY | O_CLOEXEC);
  });
  if (gate < 0) return;
  char byte = 0;
  while (read(gate, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (Gated(fd)) WaitForTheDisk();
  return real(fd);
}
