// The single-instance rendezvous on Linux: a local socket, named after the application's
// title, in a directory that only the user can enter. The running copy listens on it; a
// second start connects and asks the running copy to restore or raise itself. Both ends
// check that the other end belongs to the same user.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// $XDG_RUNTIME_DIR/padwise, else /tmp/padwise-<uid>; created with mode 0700 when missing.
// Returns "" and sets problem (one sentence that says what to do) when the directory is
// not a real directory of the user's own that no one else may enter.
std::string PrivateRuntimeDir(std::string& problem);

// Where copies meet when PrivateRuntimeDir() has no private directory: a name in the
// abstract socket namespace ("@padwise-<uid>" and that directory's path), which no file
// permission guards, so both ends check the peer's user. A path below it names an abstract
// socket wherever this file takes a path.
std::string AbstractRendezvousDir();

// Whether path ("@" first for an abstract name) fits in a socket address.
bool FitsSocketAddress(const std::string& path);
// The abstract name that stands for a socket path too long for an address, so that the
// copies that would have met at that path meet there, and no others: "@padwise-<uid>-" and
// a hash of the path. Always fits.
std::string AbstractNameFor(const std::string& path);

enum class InstanceRequest { IsIconic, Restore, Raise };

// A second start's end: one connection to a running copy.
class InstanceClient {
 public:
  InstanceClient() = default;
  ~InstanceClient();
  InstanceClient(const InstanceClient&) = delete;
  InstanceClient& operator=(const InstanceClient&) = delete;

  enum class ConnectOutcome { Connected, NoCopy, Busy, OtherUser };

  // Connects to the copy listening at path; false when none of this user's answers there.
  bool Connect(const std::string& path);
  // What the last Connect found: Busy is a listener that did not take the connection (a
  // full queue, a copy that hangs), OtherUser a socket of someone else's.
  ConnectOutcome Outcome() const { return FOutcome; }
  // The running copy's answer; false when it did not answer.
  bool Ask(InstanceRequest request);
  // Whether the last Ask heard an answer such as a running copy gives ("yes" or "no"), and
  // not silence, a hang-up or something else.
  bool Answered() const { return FAnswered; }

 private:
  int FFd = -1;
  bool FAnswered = false;
  ConnectOutcome FOutcome = ConnectOutcome::NoCopy;
};

// The running copy's end. Not thread-safe: the UI thread drives it.
class InstanceServer {
 public:
  using Handler = std::function<bool(InstanceRequest)>;

  // How long the event loop leaves the socket alone after Accept ran out of descriptors.
  static constexpr std::chrono::milliseconds kAcceptBackoff{250};
  // A peer that sends no whole request for this long is dropped: one that connects and
  // keeps silent must not hold a descriptor for ever.
  static constexpr std::chrono::milliseconds kIdleLimit{2000};

  explicit InstanceServer(Handler handler) : FHandler(std::move(handler)) {}
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Binds and listens at path, replacing a socket that no one listens on any more.
  bool Listen(const std::string& path);
  void Close();
  int ListenFd() const { return FListenFd; }
  const std::string& Path() const { return FPath; }
  // Takes one waiting connection; the peer's descriptor, or -1 when there was none or it
  // belongs to another user (then it is closed at once).
  int Accept();
  // Non-zero when the last Accept failed for want of descriptors: how long to wait before
  // the next.
  std::chrono::milliseconds AcceptBackoff() const { return FAcceptBackoff; }
  // Reads what a peer sent and answers each whole request. False when the peer is gone or
  // misbehaved; the caller then calls Drop.
  bool Serve(int peer);
  void Drop(int peer);
  // The peers that have sent no whole request for kIdleLimit by now; the caller drops them.
  std::vector<int> IdlePeers(std::chrono::steady_clock::time_point now) const;

 private:
  Handler FHandler;
  int FListenFd = -1;
  std::string FPath;
  struct Peer {
    std::string pending;  // what arrived without its line end yet
    std::chrono::steady_clock::time_point lastRequest;
  };
  std::map<int, Peer> FPending;
  std::chrono::milliseconds FAcceptBackoff{0};
};

// Serialises the check-then-listen of two copies starting at once: held from a start's
// look-up that found no copy until it listens.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Waits a few seconds at most for a copy that is starting at the same time. A lock held
  // on another path is released first.
  void Acquire(const std::string& path);
  void Release();
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
  std::string FPath;
};

// The socket's file name for a title: lower case, as window titles are compared, with
// anything but letters, digits, '.', '_' and '-' escaped, and short enough for a socket.
std::string RendezvousName(std::string_view title);

}  // namespace pw
