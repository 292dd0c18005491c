/*
 * Looks for one usable route to a display, X11 first and then Wayland, and returns nullopt at the
 * first found, or else a sentence fitted to what the environment has set.
 */
#include "backends/qt/qt_display.h"

#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>

namespace pw {

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool XServerAnswers(const char* display) {
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  // xcb_connect does not return null on failure: the error is held in the connection, which must
  // be disconnected either way.
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

bool QtHasWayland() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}

}  // namespace

std::optional<std::string> DisplayProblem() {
  // A platform chosen by hand (offscreen, vnc...) is the user's business.
  if (Set("QT_QPA_PLATFORM")) return std::nullopt;
  const bool x11 = Set("DISPLAY");
  const bool wayland = Set("WAYLAND_DISPLAY");
  if (!x11 && !wayland)
    return std::string(
        "Padwise needs a graphical desktop and found none (DISPLAY and WAYLAND_DISPLAY are "
        "unset): start it from a desktop session, or set DISPLAY to a running X server.");
  if (x11 && XServerAnswers(nullptr)) return std::nullopt;
  // Reached with a dead DISPLAY too; only the plugin's presence is checked, not the compositor.
  if (wayland && QtHasWayland()) return std::nullopt;
  // x11 means DISPLAY is set, so getenv is not null here.
  if (x11)
    return "Padwise cannot open the display " + std::string(std::getenv("DISPLAY")) +
           ": start it from a desktop session, or set DISPLAY to a running X server.";
  return std::string(
      "Padwise cannot use this Wayland desktop without Qt's Wayland support: install the "
      "qt6-wayland package, or set DISPLAY to the desktop's X server (XWayland).");
}

}  // namespace pw
