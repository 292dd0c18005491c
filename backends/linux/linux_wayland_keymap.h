// The keymap and layout group that a Wayland compositor gives its seat's keyboard, read on a
// connection of Padwise's own (no surface, so the compositor may never send it a group).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace pw {

// A thread of the feed's own reads the connection whenever the compositor sends, so that
// what piles up while nothing is typed (wlroots sends the keymap again at each switch of the
// seat's active keyboard) is read at once and only the newest keymap and group are kept; a
// compositor that drops the connection is connected to again there. Poll, on the typing
// path, takes what has come. The keymap is handed on as text: xkbcommon's objects stay on
// the thread that compiles them, since their reference counts are not atomic.
// How long the feed waits for the compositor. A live one answers in milliseconds; a test
// beside a loaded machine's other work gives more, so that a slow answer is not taken for
// none.
struct WaylandPatience {
  std::chrono::milliseconds connect{2000};  // Connect's (and each reconnection's) in all
  std::chrono::milliseconds keymap{250};    // once, for a keyboard the seat just gained
};

class WaylandKeymapFeed {
 public:
  // Connects to display (a WAYLAND_DISPLAY value; empty: the default socket) and binds the
  // compositor's seat, waiting a short bounded time for its keyboard's keymap. Null, with
  // *error, when there is no compositor or no seat, or when the seat has a keyboard whose
  // keymap does not arrive or cannot be read. A seat without a keyboard is no failure: its
  // keymap comes when it gains one.
  static std::unique_ptr<WaylandKeymapFeed> Connect(const std::string& display, std::string* error,
                                                    WaylandPatience patience = {});
  // Ends the reader and the connection.
  ~WaylandKeymapFeed();
  WaylandKeymapFeed(const WaylandKeymapFeed&) = delete;
  WaylandKeymapFeed& operator=(const WaylandKeymapFeed&) = delete;

  struct Changes {
    std::optional<std::string> keymap;  // the text of a keymap other than the last handed out
    bool groupChanged = false;
    std::uint32_t group = 0;  // the keyboard's layout group as the compositor last said
  };
  // Takes in what the compositor sent since the last call, without waiting for more, except
  // once for the keymap of a keyboard the seat just gained. While the connection is lost it
  // changes nothing.
  Changes Poll();

  struct Connection;  // the connection and its listeners' state

 private:
  WaylandKeymapFeed(std::string target, int stop, std::unique_ptr<Connection> connection);
  void ReadAlong();

  const std::string FTarget;  // where to connect again: the socket's path
  const int FStop;            // an eventfd, readable once the feed ends
  std::mutex FMutex;          // guards FConnection: the reader and Poll both read it
  std::unique_ptr<Connection> FConnection;
  std::thread FReader;
};

}  // namespace pw
