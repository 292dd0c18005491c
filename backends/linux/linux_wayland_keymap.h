// The keymap and layout group that a Wayland compositor gives its seat's keyboard, read on a
// connection of Padwise's own (no surface, so the compositor may never send it a group).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace pw {

class WaylandKeymapFeed {
 public:
  // Connects to display (a WAYLAND_DISPLAY value; empty: the default socket) and binds the
  // compositor's seat, waiting a short bounded time for its keyboard's keymap. Null, with
  // *error, when there is no compositor or no seat, or when the seat has a keyboard whose
  // keymap does not arrive or does not compile. A seat without a keyboard is no failure: its
  // keymap comes when it gains one.
  static std::unique_ptr<WaylandKeymapFeed> Connect(const std::string& display,
                                                    xkb_context* context, std::string* error);
  ~WaylandKeymapFeed();
  WaylandKeymapFeed(const WaylandKeymapFeed&) = delete;
  WaylandKeymapFeed& operator=(const WaylandKeymapFeed&) = delete;

  struct Changes {
    xkb_keymap* keymap = nullptr;  // a keymap newer than the last one handed out; caller's
    bool group = false;            // Group() changed
  };
  // Takes in what the compositor sent since the last call, without waiting for more. Once
  // the compositor has gone it changes nothing.
  Changes Poll();
  // The keyboard's layout group as the compositor last said; 0 until it says.
  std::uint32_t Group() const;

  struct Connection;  // the connection and its listeners' state

 private:
  explicit WaylandKeymapFeed(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> FConnection;
};

}  // namespace pw
