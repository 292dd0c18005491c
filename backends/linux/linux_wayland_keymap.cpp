#include "backends/linux/linux_wayland_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace pw {
namespace {

using Clock = std::chrono::steady_clock;

// How long Connect waits for the compositor in all: a live one answers in milliseconds.
constexpr auto kConnectPatience = std::chrono::seconds(2);
// Round trips Connect makes at most: the globals, the seat's capabilities, the keymap.
constexpr int kRoundTrips = 5;
// How long a refresh waits for the keymap of a keyboard the seat just gained, once for it.
constexpr auto kKeymapPatience = std::chrono::milliseconds(250);
// wl_keyboard.release came with version 3; nothing past 5 is used.
constexpr std::uint32_t kSeatVersion = 5;

}  // namespace

struct WaylandKeymapFeed::Connection {
  ~Connection() {
    DropKeyboard();
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }

  void DropKeyboard() {
    if (keyboard == nullptr) return;
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
      wl_keyboard_release(keyboard);
    else
      wl_keyboard_destroy(keyboard);
    keyboard = nullptr;
  }

  void DropSeat() {
    DropKeyboard();
    if (seat != nullptr) wl_seat_destroy(seat);
    seat = nullptr;
    seat_name = 0;
  }

  // Dispatches what has arrived, waiting up to timeout_ms (0: not at all) for more to
  // come. false once the connection is lost; then it stays lost.
  bool Read(int timeout_ms) {
    if (lost) return false;
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) return Lose();
    // A full socket (EAGAIN) sends the rest at a later call.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return Lose();
    }
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) > 0) {
      if (wl_display_read_events(display) < 0) return Lose();
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return Lose();
    // Requests made by the events just dispatched (a new keyboard) go out now.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return Lose();
    return true;
  }

  bool Lose() {
    lost = true;
    return false;
  }

  // wl_display_roundtrip with a deadline: a compositor that hangs does not hang Padwise.
  bool RoundTrip(Clock::time_point deadline);

  xkb_context* context = nullptr;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  std::uint32_t seat_name = 0;
  bool capabilities_known = false;
  wl_keyboard* keyboard = nullptr;
  bool keymap_arrived = false;   // for the current keyboard, compiled or not
  bool keymap_awaited = false;   // a refresh has waited for the current keyboard's keymap
  std::string keymap_problem;    // why the last keymap that arrived was not taken
  std::string keymap_text;       // of the last keymap compiled
  xkb_keymap* keymap = nullptr;  // arrived and not yet handed out
  std::uint32_t group = 0;
  bool group_changed = false;
  bool lost = false;
};

namespace {

using Connection = WaylandKeymapFeed::Connection;

void OnKeymap(void* data, wl_keyboard* /*keyboard*/, std::uint32_t format, std::int32_t fd,
              std::uint32_t size) {
  auto& c = *static_cast<Connection*>(data);
  c.keymap_arrived = true;
  struct stat file {};
  void* text = MAP_FAILED;
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
    c.keymap_problem = "Wayland: The compositor's keymap is not in the XKB format";
  // Pages past the end of the file would fault: a size larger than the file is refused.
  else if (size == 0 || fstat(fd, &file) != 0 || file.st_size < static_cast<off_t>(size) ||
           (text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)) == MAP_FAILED)
    c.keymap_problem = "Wayland: Failed to read the compositor's keymap";
  close(fd);
  if (text == MAP_FAILED) return;
  // The text ends with a NUL, which xkbcommon's parser refuses as a token.
  const char* chars = static_cast<const char*>(text);
  const std::string_view received(chars, strnlen(chars, size));
  // wlroots sends the keymap again at each switch of the seat's active keyboard, often the
  // same one: that costs a compare, not a compile.
  if (received == c.keymap_text) {
    munmap(text, size);
    c.keymap_problem.clear();
    return;
  }
  xkb_keymap* keymap =
      xkb_keymap_new_from_buffer(c.context, received.data(), received.size(),
                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) c.keymap_text.assign(received);
  munmap(text, size);
  if (keymap == nullptr) {
    c.keymap_problem = "Wayland: Failed to compile the compositor's keymap";
    return;
  }
  c.keymap_problem.clear();
  xkb_keymap_unref(c.keymap);
  c.keymap = keymap;
}

void OnModifiers(void* data, wl_keyboard* /*keyboard*/, std::uint32_t /*serial*/,
                 std::uint32_t /*depressed*/, std::uint32_t /*latched*/, std::uint32_t /*locked*/,
                 std::uint32_t group) {
  auto& c = *static_cast<Connection*>(data);
  // Only the group decides which key types a character.
  if (group == c.group) return;
  c.group = group;
  c.group_changed = true;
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
    if (c.group != 0) c.group_changed = true;
    c.group = 0;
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

}  // namespace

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
  return done;
}

WaylandKeymapFeed::WaylandKeymapFeed(std::unique_ptr<Connection> connection)
    : FConnection(std::move(connection)) {}

WaylandKeymapFeed::~WaylandKeymapFeed() = default;

std::unique_ptr<WaylandKeymapFeed> WaylandKeymapFeed::Connect(const std::string& display,
                                                              xkb_context* context,
                                                              std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  auto c = std::make_unique<Connection>();
  c->context = xkb_context_ref(context);
  c->display = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (c->display == nullptr)
    return fail("Wayland: Failed to connect to the compositor" +
                (display.empty() ? std::string() : " \"" + display + "\""));
  c->registry = wl_display_get_registry(c->display);
  if (c->registry == nullptr) return fail("Wayland: Failed to list the compositor's globals");
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());

  const auto deadline = Clock::now() + kConnectPatience;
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
  if (c->keymap_arrived && c->keymap == nullptr) return fail(c->keymap_problem);
  return std::unique_ptr<WaylandKeymapFeed>(new WaylandKeymapFeed(std::move(c)));
}

WaylandKeymapFeed::Changes WaylandKeymapFeed::Poll() {
  Connection& c = *FConnection;
  c.Read(0);
  // The seat's only keyboard may be Padwise's own, gained at its first key: the key it is
  // about to type must already go by the keymap that keyboard brings.
  if (c.keyboard != nullptr && !c.keymap_arrived && !c.keymap_awaited) {
    c.keymap_awaited = true;
    c.RoundTrip(Clock::now() + kKeymapPatience);
  }
  Changes changes{c.keymap, c.group_changed};
  c.keymap = nullptr;
  c.group_changed = false;
  return changes;
}

std::uint32_t WaylandKeymapFeed::Group() const {
  return FConnection->group;
}

}  // namespace pw
