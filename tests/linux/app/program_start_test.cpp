// The padwise program started as a process, on the private display of with-xvfb.sh (with a
// tray host): log-off signals at every moment of a start and while an error box waits, one
// copy per user when the runtime directory cannot be used or is too deep for a socket, a
// start that ends without a copy that answers and shows why, and a second start that still
// gives way while the running copy is out of descriptors. PADWISE_BIN names the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lib/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uid_t kNobody = 65534;

using pw::test::WaitUntil;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

using pw::test::Scratch;

// One run of padwise, with its own configuration folder and its stderr in a file.
class Padwise {
 public:
  struct Options {
    std::string runtimeDir;           // empty: the display's private one
    std::string configDir;            // empty: a fresh one
    std::optional<rlim_t> files;      // a descriptor limit
    std::vector<int> blockedSignals;  // blocked when padwise takes over, as a parent may
    // stdout and stderr a socket whose other end is closed by the time padwise runs, as
    // when the journal or a pipe's reader behind them went away.
    bool outputPeerClosed = false;
  };

  Padwise(const Scratch& scratch, const std::string& name, const Options& options) {
    FErr = scratch.Path() + "/" + name + ".err";
    const std::string config =
        options.configDir.empty() ? scratch.Path() + "/" + name + ".config" : options.configDir;
    fs::create_directories(config);
    const char* bin = std::getenv("PADWISE_BIN");
    if (bin == nullptr) return;
    int exec_seen[2];
    if (pipe2(exec_seen, O_CLOEXEC) != 0) return;
    int output[2] = {-1, -1};
    if (options.outputPeerClosed && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      close(exec_seen[0]);
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      if (!options.runtimeDir.empty()) setenv("XDG_RUNTIME_DIR", options.runtimeDir.c_str(), 1);
      const int err = options.outputPeerClosed
                          ? output[0]
                          : open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      dup2(err, 1);
      if (options.files) {
        const rlimit limit{*options.files, *options.files};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      sigset_t blocked;
      sigemptyset(&blocked);
      for (int s : options.blockedSignals) sigaddset(&blocked, s);
      sigprocmask(SIG_SETMASK, &blocked, nullptr);
      execl(bin, bin, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(exec_seen[1]);
    // The child's copy of the other end goes with its exec.
    for (int fd : output)
      if (fd >= 0) close(fd);
    // The pipe closes when exec has replaced the child.
    char byte = 0;
    while (read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(exec_seen[0]);
  }
  ~Padwise() {
    if (FPid > 0 && !FExited) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  Padwise(const Padwise&) = delete;
  Padwise& operator=(const Padwise&) = delete;

  pid_t Pid() const { return FPid; }
  bool Started() const { return FPid > 0; }
  std::string Said() const { return ReadFile(FErr); }

  bool Running() {
    Reap();
    return !FExited;
  }
  // Waits for the end; whether it came in time.
  bool WaitExit(milliseconds limit) {
    return WaitUntil([this] { return !Running(); }, limit);
  }
  // "exit N" or "signal N".
  std::string How() const {
    if (!FExited) return "running";
    if (WIFEXITED(FStatus)) return "exit " + std::to_string(WEXITSTATUS(FStatus));
    if (WIFSIGNALED(FStatus)) return "signal " + std::to_string(WTERMSIG(FStatus));
    return "?";
  }

  // Whether the process catches signal now, as /proc says.
  bool Catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
  }
  // Clock ticks of processor time used so far.
  long Ticks() const {
    const std::string stat = ReadFile("/proc/" + std::to_string(FPid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && (fields >> field); ++n) {
      if (n == 14) utime = std::stol(field);
      if (n == 15) stime = std::stol(field);
    }
    return utime + stime;
  }
  std::size_t OpenFiles() const {
    std::error_code error;
    std::size_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(FPid) + "/fd", error), end;
         !error && it != end; it.increment(error))
      ++n;
    return n;
  }

 private:
  void Reap() {
    if (FPid <= 0 || FExited) return;
    if (waitpid(FPid, &FStatus, WNOHANG) == FPid) FExited = true;
  }

  pid_t FPid = -1;
  bool FExited = false;
  int FStatus = 0;
  std::string FErr;
};

Padwise::Options WithConfig(const std::string& dir) {
  Padwise::Options options;
  options.configDir = dir;
  return options;
}

Padwise::Options InRuntimeDir(const std::string& dir) {
  Padwise::Options options;
  options.runtimeDir = dir;
  return options;
}

Padwise::Options WithFileLimit(rlim_t files) {
  Padwise::Options options;
  options.files = files;
  return options;
}

std::string PrivateSocket() {
  return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/padwise/padwise.socket";
}

// Connects to a socket path ("@" for an abstract name) without blocking; the descriptor or
// -1.
int ConnectNow(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  socklen_t length = sizeof address;
  if (path[0] == '@') {
    address.sun_path[0] = '\0';
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
  close(fd);
  return -1;
}

bool Listens(const std::string& path) {
  const int fd = ConnectNow(path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Whether an abstract socket of that name listens, as /proc/net/unix lists them.
bool AbstractListens(const std::string& name) {
  return ReadFile("/proc/net/unix").find(" " + name + "\n") != std::string::npos;
}

bool BoxShown(pid_t pid) {
  return !Output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                 " --name '^Padwise$' 2>/dev/null")
              .empty();
}

// The box a start that ends shows why in.
bool ProblemShown(pid_t pid) {
  return !Output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                 " --name '^Problem' 2>/dev/null")
              .empty();
}

// A start that ends without a copy that answers waits for its box to be closed; a log-off
// closes it. Whether it showed one and then ended so.
bool ShowedProblemAndEndsOnLogOff(Padwise& padwise) {
  const pid_t pid = padwise.Pid();
  if (!WaitUntil([&] { return ProblemShown(pid) || !padwise.Running(); }, milliseconds(20000)))
    return false;
  if (!padwise.Running()) return false;
  kill(pid, SIGTERM);
  return padwise.WaitExit(milliseconds(5000));
}

// A directory below base whose path is length bytes long.
std::string DirOfLength(const std::string& base, std::size_t length) {
  std::string dir = base;
  while (dir.size() < length) {
    const std::size_t part = std::min<std::size_t>(100, length - dir.size() - 1);
    dir += "/" + std::string(std::max<std::size_t>(part, 1), 'd');
  }
  return dir;
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("PADWISE_BIN") == nullptr) GTEST_SKIP() << "set PADWISE_BIN";
    if (std::getenv("PADWISE_PRIVATE_DISPLAY") == nullptr)
      GTEST_SKIP() << "starts the program: runs only on a private display (with-xvfb.sh)";
  }
  Scratch scratch;
};

// --- signals ----------------------------------------------------------------------------------

TEST_F(ProgramStart, ALogOffEndsItAtOnceWhileTheDamagedFileBoxWaits) {
  // A log-off of a copy in the tray, for the exit to compare with.
  std::string normal;
  {
    Padwise padwise(scratch, "normal", {});
    ASSERT_TRUE(padwise.Started());
    ASSERT_TRUE(WaitUntil([] { return Listens(PrivateSocket()); }, milliseconds(20000)))
        << padwise.Said();
    kill(padwise.Pid(), SIGTERM);
    ASSERT_TRUE(padwise.WaitExit(milliseconds(10000)));
    normal = padwise.How();
    EXPECT_EQ(normal, "exit 0");
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string config = scratch.Path() + "/damaged" + std::to_string(signal);
    fs::create_directories(config + "/padwise");
    std::ofstream(config + "/padwise/keys.conf") << "[Software\\Padwise\n";
    Padwise padwise(scratch, "damaged" + std::to_string(signal), WithConfig(config));
    ASSERT_TRUE(padwise.Started());
    ASSERT_TRUE(WaitUntil([&] { return BoxShown(padwise.Pid()); }, milliseconds(20000)))
        << "no error box: " << padwise.Said();
    kill(padwise.Pid(), signal);
    EXPECT_TRUE(padwise.WaitExit(milliseconds(5000))) << "the box held the program";
    EXPECT_EQ(padwise.How(), normal) << padwise.Said();
  }
}

TEST_F(ProgramStart, ASignalInTheFirstMomentsOfAStartEndsItAsALogOff) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer takes every signal itself and hands it to the program's handler later,
  // at a point of its own choosing: when a signal reaches the handler is then its business.
  GTEST_SKIP() << "signal timing under ThreadSanitizer is the sanitizer's; the linux and asan "
                  "presets run this";
#endif
  struct Case {
    const char* when;
    bool blockedAtExec;  // sent before padwise could catch anything, held by the mask
  };
  const Case cases[] = {{"arrived before main", true}, {"as soon as it is caught", false}};
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (const Case& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      const int signal = signals[trial % 3];
      SCOPED_TRACE(std::string(c.when) + ", trial " + std::to_string(trial) + ", " +
                   strsignal(signal));
      Padwise::Options options;
      if (c.blockedAtExec) options.blockedSignals = {SIGTERM, SIGINT, SIGHUP};
      Padwise padwise(scratch, "early" + std::to_string(trial), options);
      ASSERT_TRUE(padwise.Started());
      if (!c.blockedAtExec) {
        ASSERT_TRUE(WaitUntil([&] { return padwise.Catches(signal) || !padwise.Running(); },
                              milliseconds(10000)));
      }
      kill(padwise.Pid(), signal);
      ASSERT_TRUE(padwise.WaitExit(milliseconds(20000))) << "the signal was lost";
      ASSERT_EQ(padwise.How(), "exit 0") << padwise.Said();
    }
  }
}

// --- a peer that went away -------------------------------------------------------------------

TEST_F(ProgramStart, AWriteToAPeerThatWentAwayDoesNotEndIt) {
  // A damaged key file is said on stderr before its notice shows.
  const std::string config = scratch.Path() + "/closed";
  fs::create_directories(config + "/padwise");
  std::ofstream(config + "/padwise/keys.conf") << "[Software\\Padwise\n";
  Padwise::Options options = WithConfig(config);
  options.outputPeerClosed = true;
  Padwise padwise(scratch, "closed", options);
  ASSERT_TRUE(padwise.Started());
  ASSERT_TRUE(
      WaitUntil([&] { return BoxShown(padwise.Pid()) || !padwise.Running(); }, milliseconds(20000)))
      << "no notice of the damaged file";
  ASSERT_TRUE(padwise.Running()) << "the write to stderr ended it: " << padwise.How();
  ASSERT_TRUE(Listens(PrivateSocket()));
  kill(padwise.Pid(), SIGTERM);
  ASSERT_TRUE(padwise.WaitExit(milliseconds(10000)));
  EXPECT_EQ(padwise.How(), "exit 0");
}

// --- one copy -----------------------------------------------------------------------------------

TEST_F(ProgramStart, WithoutAPrivateRuntimeDirectoryThereIsStillOneCopy) {
  struct Case {
    const char* what;
    bool needsRoot;
    void (*make)(const std::string& dir);
  };
  const Case cases[] = {
      {"open to others", false,
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 0755);
       }},
      {"made beforehand by another user", true,
       [](const std::string& d) {
         mkdir(d.c_str(), 0700);
         if (chown(d.c_str(), kNobody, kNobody) != 0) {
         }
       }},
      {"a plain file", false,
       [](const std::string& d) { close(open(d.c_str(), O_CREAT | O_WRONLY, 0600)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.needsRoot && geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    const std::string runtime = scratch.Path() + "/run" + std::to_string(n++);
    mkdir(runtime.c_str(), 0700);
    c.make(runtime + "/padwise");
    const std::string name =
        "@padwise-" + std::to_string(geteuid()) + runtime + "/padwise/padwise.socket";

    Padwise first(scratch, "first" + std::to_string(n), InRuntimeDir(runtime));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(
        WaitUntil([&] { return AbstractListens(name) || !first.Running(); }, milliseconds(20000)))
        << "the first copy can be met nowhere: " << first.Said();
    ASSERT_TRUE(first.Running()) << first.How() << ": " << first.Said();
    Padwise second(scratch, "second" + std::to_string(n), InRuntimeDir(runtime));
    ASSERT_TRUE(second.WaitExit(milliseconds(20000))) << "two copies run";
    EXPECT_EQ(second.How(), "exit 0") << second.Said();
    EXPECT_TRUE(first.Running());
    // Why, once, from the copy that runs.
    EXPECT_EQ(
        Count(first.Said(), "not to be a private directory") + Count(first.Said(), "cannot create"),
        1u)
        << first.Said();
    kill(first.Pid(), SIGTERM);
    EXPECT_TRUE(first.WaitExit(milliseconds(10000)));
  }
}

TEST_F(ProgramStart, WithARuntimeDirectoryTooDeepForASocketThereIsStillOneCopy) {
  // The socket's path is the directory and "/padwise/padwise.socket"; an address holds 107
  // bytes of it.
  constexpr std::size_t kSuffix = sizeof "/padwise/padwise.socket" - 1;
  int n = 0;
  for (const std::size_t socketPath : {std::size_t{107}, std::size_t{108}, std::size_t{300}}) {
    SCOPED_TRACE("a socket path of " + std::to_string(socketPath) + " bytes");
    const std::string runtime =
        DirOfLength(scratch.Path() + "/deep" + std::to_string(n++), socketPath - kSuffix);
    fs::create_directories(runtime);
    const std::string path = runtime + "/padwise/padwise.socket";
    ASSERT_EQ(path.size(), socketPath);
    const bool fits = socketPath <= 107;

    Padwise first(scratch, "deep-first" + std::to_string(n), InRuntimeDir(runtime));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitUntil(
        [&] {
          return !first.Running() ||
                 (fits ? Listens(path) : first.Said().find("too long") != std::string::npos);
        },
        milliseconds(20000)))
        << "the first copy can be met nowhere: " << first.Said();
    ASSERT_TRUE(first.Running()) << first.How() << ": " << first.Said();
    Padwise second(scratch, "deep-second" + std::to_string(n), InRuntimeDir(runtime));
    ASSERT_TRUE(second.WaitExit(milliseconds(20000))) << "two copies run: " << first.Said();
    EXPECT_EQ(second.How(), "exit 0") << second.Said();
    EXPECT_EQ(Count(second.Said(), "does not answer"), 0u) << second.Said();
    EXPECT_TRUE(first.Running());
    // Said once by the copy that runs, and only where the path does not fit.
    EXPECT_EQ(Count(first.Said(), "too long a path for its socket"), fits ? 0u : 1u)
        << first.Said();
    EXPECT_EQ(Count(first.Said(), "cannot listen"), 0u) << first.Said();
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), fits);
    kill(first.Pid(), SIGTERM);
    EXPECT_TRUE(first.WaitExit(milliseconds(10000)));
  }
}

TEST_F(ProgramStart, ACopyOfTheSameUserThatNeverAnswersIsShownToThePerson) {
  // Listens at the running copy's socket and never takes a connection: a copy that hangs.
  const std::string path = PrivateSocket();
  mkdir(fs::path(path).parent_path().c_str(), 0700);
  unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int hung = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ASSERT_EQ(listen(hung, 8), 0);

  Padwise padwise(scratch, "unanswered", {});
  ASSERT_TRUE(padwise.Started());
  EXPECT_TRUE(ShowedProblemAndEndsOnLogOff(padwise))
      << padwise.How() << ", no box for the person: " << padwise.Said();
  EXPECT_EQ(padwise.How(), "exit 0");
  EXPECT_EQ(Count(padwise.Said(), "running already but does not answer"), 1u) << padwise.Said();
  close(hung);
  unlink(path.c_str());
}

TEST_F(ProgramStart, ANameHeldByAnotherUserIsNeverTakenForTheRunningCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string runtime = scratch.Path() + "/run";
  mkdir(runtime.c_str(), 0700);
  mkdir((runtime + "/padwise").c_str(), 0755);
  const std::string name =
      "@padwise-" + std::to_string(geteuid()) + runtime + "/padwise/padwise.socket";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.c_str() + 1, name.size() - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const char ok =
        bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0;
    if (write(ready[1], &ok, 1) != 1) _exit(97);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  Padwise padwise(scratch, "squatted", InRuntimeDir(runtime));
  EXPECT_TRUE(ShowedProblemAndEndsOnLogOff(padwise))
      << padwise.How()
      << ", no box for the person, or it runs beside the squatter: " << padwise.Said();
  EXPECT_EQ(padwise.How(), "exit 0");
  EXPECT_EQ(Count(padwise.Said(), "another user holds"), 1u) << padwise.Said();
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// The stacks of every thread of process pid, as gdb prints them; empty without gdb.
std::string ThreadStacks(pid_t pid) {
  const std::string command = "command -v gdb >/dev/null && gdb -p " + std::to_string(pid) +
                              " -batch -ex 'thread apply all bt' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// Connections that send nothing, closed with it.
struct HeldConnections {
  std::vector<int> fds;
  HeldConnections() = default;
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  ~HeldConnections() {
    for (int fd : fds) close(fd);
  }
};

enum class Try { Judged, GlibEndedIt };

// One copy out of descriptors and a second start beside it. GLib ends a process whose new
// thread cannot make its wake-up pipe; Qt starts pooled threads of its own now and then, and
// one that starts while the copy has no descriptor left ends it so, at any time while the
// descriptors are held. That is GLib's doing, not the copy's: such a try judges nothing.
Try OutOfDescriptorsOnce(const Scratch& scratch, int attempt) {
  constexpr rlim_t kLimit = 36;
  const std::string suffix = std::to_string(attempt);
  Padwise first(scratch, "limited" + suffix, WithFileLimit(kLimit));
  EXPECT_TRUE(first.Started());
  if (!first.Started()) return Try::Judged;
  const std::string path = PrivateSocket();
  EXPECT_TRUE(WaitUntil([&] { return Listens(path) || !first.Running(); }, milliseconds(20000)));
  const auto glibEndedIt = [&] {
    return !first.Running() && first.Said().find("Creating pipes for GWakeup") != std::string::npos;
  };
  if (glibEndedIt()) return Try::GlibEndedIt;
  EXPECT_TRUE(first.Running()) << first.How() << ": " << first.Said();
  if (!first.Running()) return Try::Judged;

  // Connections that send nothing, until the running copy has no descriptor left.
  HeldConnections held;
  const bool exhausted = WaitUntil(
      [&] {
        for (int fd; held.fds.size() < 60 && (fd = ConnectNow(path)) >= 0;) held.fds.push_back(fd);
        return first.OpenFiles() >= kLimit;
      },
      milliseconds(10000));
  if (glibEndedIt()) return Try::GlibEndedIt;
  EXPECT_TRUE(exhausted) << first.OpenFiles() << " descriptors open, " << held.fds.size()
                         << " held; the copy: " << (first.Running() ? "running" : first.How())
                         << ", " << first.Said();
  if (!exhausted) return Try::Judged;

  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long before = first.Ticks();
  const auto start = Clock::now();
  Padwise second(scratch, "second" + suffix, {});
  // Given way either as the copy answered at last, or with a box that says it did not.
  const bool gaveWay = WaitUntil([&] { return !second.Running() || ProblemShown(second.Pid()); },
                                 milliseconds(30000));
  const auto endSecond = [&] {
    if (!second.Running()) return true;
    kill(second.Pid(), SIGTERM);
    return second.WaitExit(milliseconds(5000));
  };
  if (glibEndedIt()) {
    endSecond();
    return Try::GlibEndedIt;
  }
  EXPECT_TRUE(gaveWay) << "two copies run: " << second.Said() << first.Said();
  if (second.Running()) {
    EXPECT_EQ(Count(second.Said(), "running already but does not answer"), 1u) << second.Said();
    EXPECT_TRUE(endSecond());
  }
  // Over at least three seconds, so that a busy loop shows.
  WaitUntil([&] { return Clock::now() - start >= std::chrono::seconds(3); }, milliseconds(4000));
  if (glibEndedIt()) return Try::GlibEndedIt;
  const long used = first.Ticks() - before;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LT(static_cast<double>(used), 0.25 * seconds * static_cast<double>(ticksPerSecond))
      << used << " ticks in " << seconds << " s";
  std::printf("out of descriptors, the running copy used %ld ticks in %.1f s (%ld a second)\n",
              used, seconds, ticksPerSecond);
  EXPECT_EQ(second.How(), "exit 0") << second.Said();
  EXPECT_TRUE(first.Running()) << first.Said();
  for (int fd : held.fds) close(fd);
  held.fds.clear();
  kill(first.Pid(), SIGTERM);
  // Out of descriptors for seconds, a call of a system library may still be waiting out its
  // own time-out (D-Bus waits 25 s) before the loop sees the signal; on a loaded machine it
  // took longer than 40 s once. A copy still running after 15 s has its threads' stacks
  // printed (where gdb is installed), so that a run that fails shows where it waits.
  if (!first.WaitExit(milliseconds(15000))) std::printf("%s", ThreadStacks(first.Pid()).c_str());
  EXPECT_TRUE(first.WaitExit(milliseconds(75000))) << first.Said();
  EXPECT_EQ(first.How(), "exit 0");
  return Try::Judged;
}

TEST_F(ProgramStart, OutOfDescriptorsTheRunningCopyIdlesAndASecondStartStillGivesWay) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's vptr check asks whether an object's memory is readable through a pipe of its
  // own; with every descriptor taken it cannot make one and calls a sound object bad.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors this test takes away; the linux "
                  "preset runs this";
#elif defined(__SANITIZE_THREAD__)
  // Slowed down, the copy starts a thread of Qt's only while its descriptors are gone, and
  // GLib ends a process whose new thread cannot make its wake-up pipe.
  GTEST_SKIP() << "under ThreadSanitizer the copy starts threads late, when this test has "
                  "taken every descriptor; the linux preset runs this";
#endif
  // GLib's end of a copy is rare and at random: a second copy is judged. Twice in a row is
  // no longer chance, and fails.
  if (OutOfDescriptorsOnce(scratch, 1) == Try::Judged) return;
  std::printf(
      "GLib ended the copy (a thread of Qt's started while it had no descriptor); "
      "trying once more with a new copy\n");
  EXPECT_EQ(OutOfDescriptorsOnce(scratch, 2), Try::Judged)
      << "GLib ended the copy twice in a row: a thread of Qt's started while it had no "
         "descriptor";
}

}  // namespace
