#include "backends/linux/linux_wayland_keymap.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace pw {
namespace {

using Clock = std::chrono::steady_clock;

// Round trips Connect makes at most: the globals, the seat's capabilities, the keymap.
constexpr int kRoundTrips = 5;
// wl_keyboard.release came with version 3, wl_seat.release with 5; nothing past 5 is used.
constexpr std::uint32_t kSeatVersion = 5;
// After a lost connection the reader tries again at once, then after pauses that double up
// to the longest, for as long as the feed lives: each try is bounded by the patience to connect.
constexpr auto kFirstRetry = std::chrono::milliseconds(50);
constexpr auto kLongestRetry = std::chrono::seconds(10);
// Reads, at most, that take in what has piled up in the socket at once.
constexpr int kReadsAtOnce = 1024;

// What the compositor said, carried over to the connection made after a lost one.
struct Said {
  std::string keymap;          // the text of the newest keymap that could be read
  bool keymap_new = false;     // not yet handed out
  std::string keymap_problem;  // why the last keymap that arrived was not taken
  std::uint32_t group = 0;
  bool group_new = false;
};

// Whether fd is readable now or within timeout_ms.
bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

struct WaylandKeymapFeed::Connection {
  ~Connection() {
    if (keymap_fd >= 0) close(keymap_fd);
    DropSeat();
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  void DropKeyboard() {
    if (keyboard == nullptr) return;
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
      wl_keyboard_release(keyboard);
    else
      wl_keyboard_destroy(keyboard);
    keyboard = nullptr;
  }

  // A seat only destroyed on this side stays with the compositor for the connection's life.
  void DropSeat() {
    DropKeyboard();
    if (seat == nullptr) return;
    if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
      wl_seat_release(seat);
    else
      wl_seat_destroy(seat);
    seat = nullptr;
    seat_name = 0;
  }

  // Dispatches what has arrived, waiting up to timeout_ms for more to come. false once the
  // connection is lost (then it stays lost) or the feed ends.
  bool Read(int timeout_ms) {
    if (!Prepare()) return false;
    pollfd p[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stop, POLLIN, 0}};
    if (poll(p, 2, timeout_ms) > 0 && p[0].revents != 0) {
      if (wl_display_read_events(display) < 0) return Lose();
    } else {
      wl_display_cancel_read(display);
    }
    return Dispatch() >= 0 && p[1].revents == 0;
  }

  // Reads until the socket holds nothing more: where events carry files (each keymap does),
  // one read takes no more than one of the compositor's sends, so a backlog takes many. A
  // compositor that sends without end is left at a bound.
  bool Drain() {
    for (int i = 0; i < kReadsAtOnce; ++i) {
      if (!Prepare()) break;
      // The socket does not block: an empty one reads as nothing.
      if (wl_display_read_events(display) < 0) {
        Lose();
        break;
      }
      if (Dispatch() <= 0) break;
    }
    TakeKeymap();
    return !lost;
  }

  // Dispatches what was read before and sends what is waiting to go, ready to read.
  bool Prepare() {
    if (lost) return false;
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) return Lose();
    // A full socket (EAGAIN) sends the rest at a later call.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return Lose();
    }
    return true;
  }

  // The events just read, dispatched: how many, -1 once lost.
  int Dispatch() {
    const int events = wl_display_dispatch_pending(display);
    if (events < 0) return Lose(), -1;
    // Requests made by the events just dispatched (a new keyboard) go out now.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return Lose(), -1;
    return events;
  }

  bool Lose() {
    lost = true;
    return false;
  }

  // wl_display_roundtrip with a deadline: a compositor that hangs does not hang Padwise.
  bool RoundTrip(Clock::time_point deadline);
  // Reads the keymap that came last into said.
  void TakeKeymap();

  // A connection to name (null: the default socket) whose seat and keyboard are known, or
  // null with *error; seed is what earlier connections heard.
  static std::unique_ptr<Connection> Open(const char* name, int stop, Said seed,
                                          WaylandPatience patience, std::string* error);

  int stop = -1;  // the feed's; readable, it ends every wait
  WaylandPatience patience;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  std::uint32_t seat_name = 0;
  bool capabilities_known = false;
  wl_keyboard* keyboard = nullptr;
  bool keymap_arrived = false;  // for the current keyboard, usable or not
  bool keymap_awaited = false;  // a refresh has waited for the current keyboard's keymap
  int keymap_fd = -1;           // of the keymap that came last, not yet read
  std::uint32_t keymap_format = 0;
  std::uint32_t keymap_size = 0;
  bool lost = false;
  Said said;
};

namespace {

using Connection = WaylandKeymapFeed::Connection;

void OnKeymap(void* data, wl_keyboard* /*keyboard*/, std::uint32_t format, std::int32_t fd,
              std::uint32_t size) {
  auto& c = *static_cast<Connection*>(data);
  c.keymap_arrived = true;
  // Only the newest of those read together is looked at: a backlog costs a close each.
  if (c.keymap_fd >= 0) close(c.keymap_fd);
  c.keymap_fd = fd;
  c.keymap_format = format;
  c.keymap_size = size;
}

void OnModifiers(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                 std::uint32_t /*depressed*/, std::uint32_t /*latched*/, std::uint32_t /*locked*/,
                 std::uint32_t group) {
  auto& c = *static_cast<Connection*>(data);
  // Only the group decides which key types a character.
  if (group == c.said.group) return;
  c.said.group = group;
  c.said.group_new = true;
}

void OnEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void OnLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void OnKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

constexpr wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter,     OnLeave,
                                                    OnKey,    OnModifiers, OnRepeatInfo};

void OnCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& c = *static_cast<Connection*>(data);
  c.capabilities_known = true;
  const bool has = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  // A keyboard that goes leaves its last keymap in use; one that comes sends its own.
  if (!has) {
    c.DropKeyboard();
  } else if (c.keyboard == nullptr) {
    c.keyboard = wl_seat_get_keyboard(seat);
    c.keymap_arrived = false;
    c.keymap_awaited = false;
    if (c.said.group != 0) c.said.group_new = true;
    c.said.group = 0;
    wl_keyboard_add_listener(c.keyboard, &kKeyboardListener, &c);
  }
}

void OnSeatName(void*, wl_seat*, const char*) {}

constexpr wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  auto& c = *static_cast<Connection*>(data);
  // The first seat is followed; a seat that comes after it went takes its place.
  if (c.seat != nullptr || std::string_view(interface) != wl_seat_interface.name) return;
  c.seat = static_cast<wl_seat*>(
      wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion)));
  c.seat_name = name;
  c.capabilities_known = false;
  wl_seat_add_listener(c.seat, &kSeatListener, &c);
}

void OnGlobalRemove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
  auto& c = *static_cast<Connection*>(data);
  if (c.seat != nullptr && name == c.seat_name) c.DropSeat();
}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnSyncDone(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
  *static_cast<bool*>(data) = true;
}

constexpr wl_callback_listener kSyncListener = {OnSyncDone};

// The path of the socket that display names, for connecting again: libwayland reads
// XDG_RUNTIME_DIR at each connect, and the environment is not the reader's to read.
std::string SocketPath(const std::string& display) {
  std::string name = display;
  if (name.empty()) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    name = wayland != nullptr && *wayland != '\0' ? wayland : "wayland-0";
  }
  if (name.starts_with('/')) return name;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' ? std::string(runtime) + "/" + name : name;
}

}  // namespace

void WaylandKeymapFeed::Connection::TakeKeymap() {
  if (keymap_fd < 0) return;
  const int fd = std::exchange(keymap_fd, -1);
  const std::uint32_t size = keymap_size;
  struct stat file {};
  void* text = MAP_FAILED;
  if (keymap_format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
    said.keymap_problem = "Wayland: The compositor's keymap is not in the XKB format";
  // Pages past the end of the file would fault: a size larger than the file is refused.
  else if (size == 0 || fstat(fd, &file) != 0 || file.st_size < static_cast<off_t>(size) ||
           (text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)) == MAP_FAILED)
    said.keymap_problem = "Wayland: Failed to read the compositor's keymap";
  close(fd);
  if (text == MAP_FAILED) return;
  // The text ends with a NUL, which xkbcommon's parser refuses as a token.
  const char* chars = static_cast<const char*>(text);
  const std::string_view received(chars, strnlen(chars, size));
  if (received.empty()) {
    said.keymap_problem = "Wayland: The compositor's keymap is empty";
  } else {
    said.keymap_problem.clear();
    // Most keymaps that come are the last one again: that costs a compare, not a compile.
    if (received != said.keymap) {
      said.keymap.assign(received);
      said.keymap_new = true;
    }
  }
  munmap(text, size);
}

bool WaylandKeymapFeed::Connection::RoundTrip(Clock::time_point deadline) {
  bool done = false;
  wl_callback* sync = wl_display_sync(display);
  if (sync == nullptr) return Lose();
  wl_callback_add_listener(sync, &kSyncListener, &done);
  while (!done) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !Read(static_cast<int>(left))) break;
  }
  wl_callback_destroy(sync);
  TakeKeymap();
  return done;
}

std::unique_ptr<Connection> WaylandKeymapFeed::Connection::Open(const char* name, int stop,
                                                                Said seed, WaylandPatience patience,
                                                                std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  auto c = std::make_unique<Connection>();
  c->stop = stop;
  c->patience = patience;
  c->said = std::move(seed);
  c->display = wl_display_connect(name);
  if (c->display == nullptr)
    return fail("Wayland: Failed to connect to the compositor" +
                (name == nullptr ? std::string() : " \"" + std::string(name) + "\""));
  c->registry = wl_display_get_registry(c->display);
  if (c->registry == nullptr) return fail("Wayland: Failed to list the compositor's globals");
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());

  const auto deadline = Clock::now() + patience.connect;
  const auto settled = [&c] {
    return c->seat != nullptr && c->capabilities_known &&
           (c->keyboard == nullptr || c->keymap_arrived);
  };
  for (int i = 0; i < kRoundTrips && !settled(); ++i)
    if (!c->RoundTrip(deadline)) break;
  if (c->lost) return fail("Wayland: The compositor closed the connection");
  if (c->seat == nullptr) return fail("Wayland: The compositor offers no seat");
  if (!c->capabilities_known)
    return fail("Wayland: The compositor did not say what the seat's devices are");
  // A keyboard without its keymap yet is no failure: sway sends none to a new client while
  // the keyboard that typed last is gone, until another one types. The default layout
  // stands in until the keymap comes.
  c->keymap_awaited = true;
  return c;
}

WaylandKeymapFeed::WaylandKeymapFeed(std::string target, int stop,
                                     std::unique_ptr<Connection> connection)
    : FTarget(std::move(target)), FStop(stop), FConnection(std::move(connection)) {
  FReader = std::thread([this] { ReadAlong(); });
}

WaylandKeymapFeed::~WaylandKeymapFeed() {
  const std::uint64_t one = 1;
  if (write(FStop, &one, sizeof one) != sizeof one) std::abort();  // the reader would not end
  FReader.join();
  FConnection.reset();
  close(FStop);
}

std::unique_ptr<WaylandKeymapFeed> WaylandKeymapFeed::Connect(const std::string& display,
                                                              std::string* error,
                                                              WaylandPatience patience) {
  const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    if (error) *error = std::string("Wayland: Failed to make an eventfd: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string target = SocketPath(display);
  auto c = Connection::Open(display.empty() ? nullptr : display.c_str(), stop, {}, patience, error);
  if (c != nullptr && c->keymap_arrived && c->said.keymap.empty()) {
    if (error) *error = c->said.keymap_problem;
    c.reset();
  }
  if (c == nullptr) {
    close(stop);
    return nullptr;
  }
  return std::unique_ptr<WaylandKeymapFeed>(new WaylandKeymapFeed(target, stop, std::move(c)));
}

void WaylandKeymapFeed::ReadAlong() {
  // Signals go to the threads that wait for them.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_setname_np(pthread_self(), "padwise-wayland");
  auto pause = std::chrono::milliseconds(0);
  for (;;) {
    int fd = -1;
    Said said;
    WaylandPatience patience;
    {
      std::lock_guard lock(FMutex);
      if (!FConnection->lost)
        fd = wl_display_get_fd(FConnection->display);
      else
        said = FConnection->said;
      patience = FConnection->patience;
    }
    if (fd >= 0) {
      // Only this thread replaces the connection, so its socket stays open while polled.
      pollfd p[2] = {{fd, POLLIN, 0}, {FStop, POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents != 0) return;
      if (p[0].revents != 0) {
        std::lock_guard lock(FMutex);
        FConnection->Drain();
      }
      continue;
    }
    if (Readable(FStop, static_cast<int>(pause.count()))) return;
    pause = std::clamp(pause * 2, kFirstRetry, std::chrono::milliseconds(kLongestRetry));
    // Made without the lock: typing goes on with the last layout meanwhile.
    auto fresh = Connection::Open(FTarget.c_str(), FStop, said, patience, nullptr);
    if (fresh == nullptr) continue;
    pause = std::chrono::milliseconds(0);
    std::unique_ptr<Connection> old;
    {
      std::lock_guard lock(FMutex);
      // Poll may have handed out what the seed still calls new.
      const Said& now = FConnection->said;
      if (fresh->said.keymap == now.keymap) fresh->said.keymap_new = now.keymap_new;
      if (fresh->said.group == now.group)
        fresh->said.group_new = now.group_new;
      else
        fresh->said.group_new = true;
      old = std::move(FConnection);
      FConnection = std::move(fresh);
    }
  }
}

WaylandKeymapFeed::Changes WaylandKeymapFeed::Poll() {
  std::lock_guard lock(FMutex);
  Connection& c = *FConnection;
  c.Drain();
  // The seat's only keyboard may be Padwise's own, gained at its first key: the key it is
  // about to type must already go by the keymap that keyboard brings.
  if (!c.lost && c.keyboard != nullptr && !c.keymap_arrived && !c.keymap_awaited) {
    c.keymap_awaited = true;
    c.RoundTrip(Clock::now() + c.patience.keymap);
  }
  Changes changes;
  if (c.said.keymap_new) changes.keymap = c.said.keymap;
  changes.groupChanged = c.said.group_new;
  changes.group = c.said.group;
  c.said.keymap_new = false;
  c.said.group_new = false;
  return changes;
}

}  // namespace pw
