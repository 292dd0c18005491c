// The single-instance rendezvous below Qt: the private directory, the socket's name, the
// requests, stale sockets, and other users. Runs as root in the test environment so that
// child processes can take another user's id; those cases skip otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/linux_single_instance.h"
#include "tests/lib/test_support.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// Tests the socket rendezvous with real directories, sockets and child processes. A server does
// its work only when its owner calls Accept, Serve and Drop, so where an answer is expected the
// client runs on a thread or in a child while the test thread pumps the server through ServeUntil.
// Children acting as another user give up root after the fork and report through their exit code.
// A child that holds a socket first writes one byte to a pipe once it listens, then pauses until
// it is killed. The id below serves as both user and group of that other user.
constexpr uid_t kNobody = 65534;

using test::Scratch;

// Serves the server from this thread until finished says so: what the running copy's
// event loop does.
void ServeUntil(InstanceServer& server, const std::function<bool()>& finished) {
  // Accepted descriptors not yet dropped. The poll set is rebuilt from them each round, with the
  // listener always at index 0.
  std::vector<int> peers;
  while (!finished()) {
    std::vector<pollfd> fds{{server.ListenFd(), POLLIN, 0}};
    for (int p : peers) fds.push_back({p, POLLIN, 0});
    // The 20 ms limit makes sure finished is asked again even when no socket stirs; a timeout (0)
    // and an error (-1) both just start the next round.
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    // One POLLIN can stand for several waiting connections, so Accept is called until it returns a
    // negative value. The new peers are polled from the next round on.
    if (fds[0].revents & POLLIN)
      for (int p; (p = server.Accept()) >= 0;) peers.push_back(p);
    // Walks the poll set and not peers, because the erase below shrinks peers during the loop.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // Any event counts, not only POLLIN: poll reports POLLHUP and POLLERR unasked, and a peer
      // that hung up must reach Serve too.
      if (fds[i].revents == 0) continue;
      const int p = fds[i].fd;
      // False means this peer is finished. It has to leave the list along with the Drop, or the
      // next round would poll a descriptor the server has given up.
      if (!server.Serve(p)) {
        server.Drop(p);
        std::erase(peers, p);
      }
    }
  }
}

// Starts body in a child process as another user.
template <class F>
pid_t StartAsOtherUser(F body) {
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would no longer be allowed.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    // _exit ends the child here, without running the parent's exit handlers or returning into the
    // test runner. What body changes stays in the child; only its return value gets out.
    _exit(body());
  }
  return child;
}

int ExitCode(int status) {
  // A child ended by a signal has no exit code; 98 stands for that and differs from the codes the
  // bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Runs body in a child process as another user; its exit code.
template <class F>
int AsOtherUser(F body) {
  int status = 0;
  waitpid(StartAsOtherUser(body), &status, 0);
  return ExitCode(status);
}

// Connects to path without any check of its own and sends a request: 0 when the other end
// hung up without an answer, 1 when it answered, 2 when it could not connect, 3 when it
// kept silent.
int RawRequest(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
  // With a five-second limit a silent other end makes recv fail, which gives 3, where the test
  // would otherwise hang.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into a failed send, which counts as hung
  // up.
  if (send(fd, "raise\n", 6, MSG_NOSIGNAL) != 6) return 0;
  char c = 0;
  const ssize_t got = recv(fd, &c, 1, 0);
  if (got > 0) return 1;
  // Closed before it read the request, the other end resets the connection instead.
  return got == 0 || errno == ECONNRESET ? 0 : 3;
}

TEST(RendezvousName, IsTheTitleInLowerCaseMadeSafeForAFileName) {
  EXPECT_EQ(RendezvousName("Padwise"), "padwise.socket");
  EXPECT_EQ(RendezvousName("PADWISE"), RendezvousName("padwise"));
  // Unsafe characters become a percent sign and their hex code: the slash is 0x2f and the space
  // 0x20.
  EXPECT_EQ(RendezvousName("a/b c"), "a%2fb%20c.socket");
  // Both dots are kept behind a leading percent sign, so the name can't be read as the parent
  // directory.
  EXPECT_EQ(RendezvousName(".."), "%...socket");
  EXPECT_EQ(RendezvousName(""), "%.socket");
  // The two titles differ only in their 300th character. Plain cutting to the length limit would
  // give both the same name, so the shortened name must still depend on the whole title.
  const std::string longA(300, 'a'), longB = std::string(299, 'a') + "b";
  EXPECT_LE(RendezvousName(longA).size(), 90u);
  EXPECT_NE(RendezvousName(longA), RendezvousName(longB));
}

TEST(PrivateRuntimeDir, IsMadePrivateInTheRuntimeDirectory) {
  Scratch scratch;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.Path().c_str());
  std::string problem;
  const std::string dir = PrivateRuntimeDir(problem);
  EXPECT_EQ(dir, scratch.Path() + "/padwise");
  EXPECT_TRUE(problem.empty());
  struct stat st {};
  // lstat does not follow links, so a symbolic link here would fail the directory check instead of
  // passing as its target.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Asked again, the same directory is fine.
  EXPECT_EQ(PrivateRuntimeDir(problem), dir);
}

TEST(PrivateRuntimeDir, WithoutARuntimeDirectoryItIsTheUsersOwnUnderTmp) {
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const std::string expected = "/tmp/padwise-" + std::to_string(geteuid());
  struct stat st {};
  // Noted before the call, since afterwards the directory exists either way and the clean-up could
  // not tell whose it is.
  const bool there_before = lstat(expected.c_str(), &st) == 0;
  std::string problem;
  const std::string dir = PrivateRuntimeDir(problem);
  EXPECT_EQ(dir, expected) << problem;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder of a Padwise that runs stays; the one this test made goes.
  if (!there_before) rmdir(expected.c_str());
}

TEST(PrivateRuntimeDir, RefusesADirectoryOthersCouldEnterOrReplace) {
  // One way to spoil the directory before it is asked for. make is a plain function pointer, so
  // its lambdas capture nothing and get both paths as arguments.
  struct Case {
    const char* what;
    void (*make)(const std::string& dir, const std::string& scratch);
  };
  // A set-up that fails would test some other directory: each step is checked.
  const Case cases[] = {
      {"open to others",
       [](const std::string& d, const std::string&) {
         EXPECT_EQ(mkdir(d.c_str(), 0700), 0);
         // mkdir's mode is cut down by the umask; chmod sets exactly 0755.
         EXPECT_EQ(chmod(d.c_str(), 0755), 0);
       }},
      {"a symbolic link",
       [](const std::string& d, const std::string& s) {
         // The target is itself a private directory, so only the link can be the reason for the
         // refusal.
         EXPECT_EQ(mkdir((s + "/elsewhere").c_str(), 0700), 0);
         EXPECT_EQ(symlink((s + "/elsewhere").c_str(), d.c_str()), 0);
       }},
      {"a plain file",
       [](const std::string& d, const std::string&) {
         const int fd = open(d.c_str(), O_CREAT | O_WRONLY, 0600);
         EXPECT_GE(fd, 0);
         close(fd);
       }},
      {"another user's",
       [](const std::string& d, const std::string&) {
         EXPECT_EQ(mkdir(d.c_str(), 0700), 0);
         // The mode stays 0700 and only the owner is wrong. Giving a directory away needs root,
         // which is why the loop skips this case for other users.
         EXPECT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const Case& c : cases) {
    if (geteuid() != 0 && std::string(c.what) == "another user's") continue;
    Scratch scratch;
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.Path().c_str());
    c.make(scratch.Path() + "/padwise", scratch.Path());
    std::string problem;
    EXPECT_EQ(PrivateRuntimeDir(problem), "") << c.what;
    // A refusal is an empty path plus a message that tells the user what to do about the
    // directory.
    EXPECT_NE(problem.find("remove it"), std::string::npos) << c.what << ": " << problem;
  }
}

TEST(InstanceSocket, ASecondStartAsksTheRunningCopyAndHearsItsAnswers) {
  Scratch scratch;
  const std::string path = scratch.Path() + "/padwise.socket";
  std::vector<InstanceRequest> heard;
  // The handler runs on the thread that calls Serve, here the test's own, so heard needs no lock.
  // What it returns is the answer the client gets.
  InstanceServer server([&](InstanceRequest r) {
    heard.push_back(r);
    return r == InstanceRequest::IsIconic;  // minimised, and nothing visible to raise
  });
  ASSERT_TRUE(server.Listen(path));
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::atomic<bool> done{false};
  // Each starts as the opposite of what is expected, so a request that was never answered can't
  // pass. They are plain bools because they are read only after the join.
  bool found = false, iconic = false, restored = true, raised = true;
  std::thread second([&] {
    InstanceClient client;
    found = client.Connect(path);
    iconic = client.Ask(InstanceRequest::IsIconic);
    restored = client.Ask(InstanceRequest::Restore);
    raised = client.Ask(InstanceRequest::Raise);
    done = true;
  });
  // Ask waits for its answer, so the server has to be pumped while the other thread runs; joining
  // first would leave both waiting.
  ServeUntil(server, [&] { return done.load(); });
  second.join();
  EXPECT_TRUE(found);
  EXPECT_TRUE(iconic);
  EXPECT_FALSE(restored);
  EXPECT_FALSE(raised);
  EXPECT_EQ(heard,
            (std::vector<InstanceRequest>{InstanceRequest::IsIconic, InstanceRequest::Restore,
                                          InstanceRequest::Raise}));
  server.Close();
  EXPECT_FALSE(fs::exists(path)) << "the socket goes with the running copy";
}

TEST(InstanceSocket, NoCopyMeansNoneIsFoundAndAnswersAreNo) {
  Scratch scratch;
  InstanceClient client;
  EXPECT_FALSE(client.Connect(scratch.Path() + "/padwise.socket"));
  // Asking without a connection is allowed and simply yields no.
  EXPECT_FALSE(client.Ask(InstanceRequest::Raise));
}

TEST(InstanceSocket, ASocketLeftByACrashedCopyDoesNotBlockAStart) {
  Scratch scratch;
  const std::string path = scratch.Path() + "/padwise.socket";
  {
    // Bound and closed without unlinking: what a killed copy leaves.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    listen(fd, 1);
    close(fd);
  }
  // Makes sure the leftover file is really there, or the rest would only repeat the case of no
  // socket at all.
  ASSERT_TRUE(fs::exists(path));
  InstanceClient client;
  EXPECT_FALSE(client.Connect(path));
  InstanceServer server([](InstanceRequest) { return true; });
  // A plain bind fails on a path that already exists, so Listen has to clear the dead socket away
  // first.
  EXPECT_TRUE(server.Listen(path));
}

// A copy's socket, at a path or at an abstract name: while the first server listens a
// second cannot take it, nor take it away by closing, and a client reaches the first; once
// the first closes, no copy answers there and the name is free.
struct HeldName {
  // Becomes the end of the test's name, where googletest accepts only letters, digits and
  // underscores and wants no duplicates.
  const char* name;
  bool abstract;
};

const HeldName kHeldNames[] = {
    {"AtAPath", false},
    {"AtAnAbstractName", true},
};

class InstanceSocketName : public ::testing::TestWithParam<HeldName> {};

TEST_P(InstanceSocketName, IsHeldByOneServerUntilItCloses) {
  Scratch scratch;
  // A leading @ asks for an abstract name. Such names belong to no directory, so the process id
  // keeps test runs at the same time apart.
  const std::string path = GetParam().abstract
                               ? "@padwise-test-" + std::to_string(getpid()) + "/padwise.socket"
                               : scratch.Path() + "/padwise.socket";
  InstanceServer first([](InstanceRequest) { return true; });
  ASSERT_TRUE(first.Listen(path));
  InstanceServer second([](InstanceRequest) { return true; });
  EXPECT_FALSE(second.Listen(path)) << "a held name must not be taken";
  second.Close();
  if (!GetParam().abstract) {
    EXPECT_TRUE(fs::exists(path)) << "closing the loser must not remove the winner's socket";
  }

  std::atomic<bool> done{false};
  bool answered = false;
  std::thread client([&] {
    InstanceClient c;
    answered = c.Connect(path) && c.Ask(InstanceRequest::Raise);
    done = true;
  });
  ServeUntil(first, [&] { return done.load(); });
  client.join();
  EXPECT_TRUE(answered);

  first.Close();
  InstanceClient none;
  EXPECT_FALSE(none.Connect(path));
  EXPECT_EQ(none.Outcome(), InstanceClient::ConnectOutcome::NoCopy);
  // The server that lost can be used again: after its failed Listen and its Close it takes the
  // name at the second try.
  EXPECT_TRUE(second.Listen(path)) << "a name goes with the copy that held it";
}

INSTANTIATE_TEST_SUITE_P(Names, InstanceSocketName, ::testing::ValuesIn(kHeldNames),
                         [](const ::testing::TestParamInfo<HeldName>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

TEST(InstanceSocket, AnAbstractNameHeldByAnotherUserIsNotOurCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Built before the fork, so parent and child use the same process id and thus the same name.
  const std::string path = "@padwise-test-" + std::to_string(getpid()) + "/squatted.socket";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = StartAsOtherUser([&] {
    InstanceServer squatter([](InstanceRequest) { return true; });
    const char ok = squatter.Listen(path) ? 1 : 0;
    // Sent only after Listen has returned, so the parent can't try to connect too early; a 0 tells
    // it that listening failed.
    if (write(ready[1], &ok, 1) != 1) return 97;
    pause();
    return 0;
  });
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  InstanceClient client;
  EXPECT_FALSE(client.Connect(path));
  // The outcome keeps this apart from NoCopy: somebody does answer at the name, but under another
  // user id. The name is still taken, so our own Listen fails as well.
  EXPECT_EQ(client.Outcome(), InstanceClient::ConnectOutcome::OtherUser);
  InstanceServer ours([](InstanceRequest) { return true; });
  EXPECT_FALSE(ours.Listen(path));
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(InstanceSocket, OutOfDescriptorsAcceptAsksForAPauseAndSilentPeersAreDropped) {
  Scratch scratch;
  const std::string path = scratch.Path() + "/padwise.socket";
  // In a child: the descriptor limit is the process's own.
  const pid_t child = fork();
  // Exit codes 1 to 5 index the messages in says; those from 10 up mean the set-up broke.
  if (child == 0) {
    InstanceServer server([](InstanceRequest) { return true; });
    if (!server.Listen(path)) _exit(10);
    std::vector<int> clients;
    for (int i = 0; i < 2; ++i) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
      clients.push_back(fd);
    }
    // A low limit lets a few dup calls use up the descriptors. It comes after the clients have
    // connected, as they need descriptors too.
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(12);
    std::vector<int> fillers;
    for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
    // EMFILE confirms that the loop stopped at the limit and not because descriptor 0 can't be
    // copied.
    if (errno != EMFILE || fillers.empty()) _exit(13);
    // The waiting connection stays in the queue when Accept fails, so the listener remains
    // readable and poll would return at once, again and again, without a pause.
    if (server.Accept() >= 0) _exit(14);
    if (server.AcceptBackoff() <= std::chrono::milliseconds(0)) _exit(1);  // it would spin
    // Frees exactly one slot, enough for one Accept, whose success must also clear the pause.
    close(fillers.back());
    const int peer = server.Accept();
    if (peer < 0) _exit(2);
    if (server.AcceptBackoff() != std::chrono::milliseconds(0)) _exit(3);
    const auto now = std::chrono::steady_clock::now();
    if (!server.IdlePeers(now).empty()) _exit(4);
    // The time is passed in, so the limit is tested without waiting: the peer came no later than
    // now and is at least kIdleLimit old at this moment.
    if (server.IdlePeers(now + InstanceServer::kIdleLimit) != std::vector<int>{peer}) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const char* says[] = {"passed",
                        "Accept out of descriptors asked for no pause",
                        "Accept took nothing once a descriptor was free",
                        "the pause outlived the shortage",
                        "a peer that just came counts as idle",
                        "a silent peer was not reported idle"};
  const int code = ExitCode(status);
  EXPECT_EQ(code, 0) << (code < 6 ? says[code] : "the set-up failed");
}

TEST(InstanceSocket, AnotherUserCanNeitherReachNorBeTakenForTheRunningCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // In the private directory, another user cannot even connect.
  {
    Scratch scratch("padwise-test", Scratch::For::OtherUsersToo);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.Path().c_str());
    std::string problem;
    const std::string path = PrivateRuntimeDir(problem) + "/padwise.socket";
    InstanceServer server([](InstanceRequest) { return true; });
    ASSERT_TRUE(server.Listen(path));
    // Opens the outer directory, so that only the private one inside it stands in the way.
    chmod(scratch.Path().c_str(), 0755);
    // Nobody serves here. If the connection did get through, it would wait unaccepted and give 3
    // after the timeout instead of 2.
    EXPECT_EQ(AsOtherUser([&] { return RawRequest(path); }), 2);
  }
  // Where the file system would let it through, the running copy still turns it away.
  {
    Scratch scratch("padwise-test", Scratch::For::OtherUsersToo);
    chmod(scratch.Path().c_str(), 0777);
    const std::string path = scratch.Path() + "/padwise.socket";
    int requests = 0;
    InstanceServer server([&](InstanceRequest) { return ++requests, true; });
    ASSERT_TRUE(server.Listen(path));
    // Any user may now connect to the socket itself, which leaves only the server's own check of
    // its peers.
    chmod(path.c_str(), 0666);
    const pid_t child = StartAsOtherUser([&] { return RawRequest(path); });
    int status = 0;
    // WNOHANG returns 0 while the child runs and its id once it has ended, so this one call stops
    // the pumping, reaps the child and fills in status.
    ServeUntil(server, [&] { return waitpid(child, &status, WNOHANG) == child; });
    EXPECT_EQ(ExitCode(status), 0) << "connected, then hung up on without an answer";
    EXPECT_EQ(requests, 0);
  }
  // And a socket that another user listens on is not our copy.
  {
    Scratch scratch("padwise-test", Scratch::For::OtherUsersToo);
    // The other user must be able to create a socket in here.
    chmod(scratch.Path().c_str(), 0777);
    const std::string path = scratch.Path() + "/padwise.socket";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
      InstanceServer squatter([](InstanceRequest) { return true; });
      const char ok = squatter.Listen(path) ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(97);
      pause();
      _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    InstanceClient client;
    // The parent is root, so file modes would not keep it from connecting; the refusal has to come
    // from whose socket it is.
    EXPECT_FALSE(client.Connect(path));
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
  }
}

}  // namespace
}  // namespace pw
