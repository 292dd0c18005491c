#include "backends/linux/linux_single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backends/linux/linux_clock.h"

namespace pw {

namespace {

constexpr int kAnswerTimeoutSeconds = 2;
constexpr int kLockWaitMilliseconds = 5000;
constexpr std::size_t kMaxRequestLine = 64;
constexpr std::size_t kMaxName = 80;
// Longer directories are hashed, to leave room in a socket address for the name.
constexpr std::size_t kMaxAbstractDir = 60;

const char* RequestText(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::IsIconic:
      return "iconic\n";
    case InstanceRequest::Restore:
      return "restore\n";
    case InstanceRequest::Raise:
      return "raise\n";
  }
  return "\n";
}

std::string HashHex(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int shift = 60; shift >= 0; shift -= 4) hex += kHex[(hash >> shift) & 15];
  return hex;
}

bool IsAbstract(const std::string& path) {
  return !path.empty() && path[0] == '@';
}

// The address of path, an abstract name when it begins with '@'; its length, or 0 when the
// path does not fit.
socklen_t FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (!IsAbstract(path)) return sizeof address;
  address.sun_path[0] = '\0';  // the name is exactly the bytes after it, no terminator
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return length == sizeof cred && cred.uid == geteuid();
}

// Connects a blocking stream socket to path; the descriptor, or -1 with errno set.
int ConnectTo(const std::string& path) {
  sockaddr_un address;
  const socklen_t length = FillAddress(path, address);
  if (length == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{kAnswerTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

// --- the directory ------------------------------------------------------------------------

namespace {

std::string RuntimeDirPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/padwise";
  return "/tmp/padwise-" + std::to_string(geteuid());
}

}  // namespace

std::string PrivateRuntimeDir(std::string& problem) {
  problem.clear();
  const std::string dir = RuntimeDirPath();

  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "Padwise cannot create " + dir + " (" + std::strerror(errno) +
              "), so it looks for a running copy of itself without it; check that "
              "directory's parent and start Padwise again.";
    return {};
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    problem = "Padwise found " + dir +
              " not to be a private directory of yours, so it looks for a running copy of "
              "itself without it; remove it and start Padwise again.";
    return {};
  }
  return dir;
}

std::string AbstractRendezvousDir() {
  // Named after the directory it stands in for, so that the copies that would have met
  // there meet here, and no others.
  const std::string dir = RuntimeDirPath();
  std::string name = "@padwise-" + std::to_string(geteuid());
  if (dir.size() <= kMaxAbstractDir) return name + dir;
  return name + '-' + HashHex(dir);
}

bool FitsSocketAddress(const std::string& path) {
  sockaddr_un address;
  return FillAddress(path, address) != 0;
}

std::string AbstractNameFor(const std::string& path) {
  return "@padwise-" + std::to_string(geteuid()) + '-' + HashHex(path);
}

std::string RendezvousName(std::string_view title) {
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (char c : title) {
    const auto u = static_cast<unsigned char>(c);
    const char lower = (u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '.' ||
        lower == '_' || lower == '-') {
      name += lower;
    } else {
      name += '%';
      name += kHex[u >> 4];
      name += kHex[u & 15];
    }
  }
  if (name.empty() || name[0] == '.') name.insert(0, "%");
  if (name.size() > kMaxName) {
    // Long titles keep a readable start and a hash of the whole.
    const std::string hash = HashHex(name);
    name.resize(kMaxName - 17);
    name += '-' + hash;
  }
  return name + ".socket";
}

// --- client -------------------------------------------------------------------------------

InstanceClient::~InstanceClient() {
  if (FFd >= 0) close(FFd);
}

bool InstanceClient::Connect(const std::string& path) {
  if (FFd >= 0) close(FFd);
  FOutcome = ConnectOutcome::NoCopy;
  FFd = ConnectTo(path);
  if (FFd < 0) {
    // Refused or absent: no one listens. Anything else (a full queue, a timeout) is a
    // listener that does not take us now.
    if (errno != ECONNREFUSED && errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
      FOutcome = ConnectOutcome::Busy;
    return false;
  }
  // A socket of another user is not our copy, whatever it says.
  if (!PeerIsSameUser(FFd)) {
    close(FFd);
    FFd = -1;
    FOutcome = ConnectOutcome::OtherUser;
    return false;
  }
  FOutcome = ConnectOutcome::Connected;
  return true;
}

bool InstanceClient::Ask(InstanceRequest request) {
  FAnswered = false;
  if (FFd < 0) return false;
  const char* text = RequestText(request);
  const std::size_t length = std::strlen(text);
  if (send(FFd, text, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return false;
  std::string answer;
  char c = 0;
  while (answer.size() < kMaxRequestLine) {
    const ssize_t got = recv(FFd, &c, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') break;
    answer += c;
  }
  FAnswered = answer == "yes" || answer == "no";
  return answer == "yes";
}

// --- server -------------------------------------------------------------------------------

InstanceServer::~InstanceServer() {
  Close();
}

bool InstanceServer::Listen(const std::string& path) {
  Close();
  sockaddr_un address;
  const socklen_t length = FillAddress(path, address);
  if (length == 0) return false;

  // An abstract name goes with its last descriptor: none is ever left behind, and binding
  // it is the whole test of whether someone holds it.
  struct stat st {};
  if (!IsAbstract(path) && lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return false;
    const int live = ConnectTo(path);
    if (live >= 0) {
      close(live);
      return false;  // a copy listens there: never take its place
    }
    if (errno != ECONNREFUSED) return false;
    unlink(path.c_str());  // left behind by a copy that ended without closing it
  }

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  if (!IsAbstract(path)) chmod(path.c_str(), 0600);
  FListenFd = fd;
  FPath = path;
  return true;
}

void InstanceServer::Close() {
  for (const auto& entry : FPending) close(entry.first);
  FPending.clear();
  if (FListenFd < 0) return;
  close(FListenFd);
  FListenFd = -1;
  if (!IsAbstract(FPath)) unlink(FPath.c_str());
  FPath.clear();
  FAcceptBackoff = std::chrono::milliseconds(0);
}

int InstanceServer::Accept() {
  FAcceptBackoff = std::chrono::milliseconds(0);
  if (FListenFd < 0) return -1;
  int peer = -1;
  do {
    peer = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (peer < 0 && errno == EINTR);
  if (peer < 0) {
    // Out of descriptors the connection stays queued and the socket stays readable: wait
    // before trying again instead of spinning on it.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      FAcceptBackoff = kAcceptBackoff;
    return -1;
  }
  if (!PeerIsSameUser(peer)) {
    close(peer);
    return -1;
  }
  FPending[peer] = Peer{{}, std::chrono::steady_clock::now()};
  return peer;
}

bool InstanceServer::Serve(int peer) {
  auto it = FPending.find(peer);
  if (it == FPending.end()) return false;
  std::string& pending = it->second.pending;
  char buffer[128];
  for (;;) {
    const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
    if (got > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
      if (pending.size() > kMaxRequestLine + sizeof buffer) return false;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;  // closed by the peer, or broken
  }
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    it->second.lastRequest = std::chrono::steady_clock::now();
    const char* answer = "?\n";
    if (line == "iconic")
      answer = FHandler(InstanceRequest::IsIconic) ? "yes\n" : "no\n";
    else if (line == "restore")
      answer = FHandler(InstanceRequest::Restore) ? "yes\n" : "no\n";
    else if (line == "raise")
      answer = FHandler(InstanceRequest::Raise) ? "yes\n" : "no\n";
    const std::size_t length = std::strlen(answer);
    if (send(peer, answer, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return false;
  }
  return pending.size() <= kMaxRequestLine;
}

void InstanceServer::Drop(int peer) {
  if (FPending.erase(peer) != 0) close(peer);
}

std::vector<int> InstanceServer::IdlePeers(std::chrono::steady_clock::time_point now) const {
  std::vector<int> idle;
  for (const auto& [peer, state] : FPending)
    if (now - state.lastRequest >= kIdleLimit) idle.push_back(peer);
  return idle;
}

// --- lock ---------------------------------------------------------------------------------

void InstanceLock::Acquire(const std::string& path) {
  if (FFd >= 0 && FPath == path) return;
  Release();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  for (int waited = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; waited += 10) {
    // A copy that is starting at the same time holds it only until it listens; one that
    // hangs there must not keep us from starting.
    if (errno != EWOULDBLOCK || waited >= kLockWaitMilliseconds) {
      close(fd);
      return;
    }
    SleepMilliseconds(10);
  }
  FFd = fd;
  FPath = path;
}

void InstanceLock::Release() {
  if (FFd < 0) return;
  close(FFd);
  FFd = -1;
  FPath.clear();
}

}  // namespace pw
