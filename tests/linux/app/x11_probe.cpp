// What the shell tests need to know of the X server that xdotool does not tell, each
// waited for with a bounded timeout:
//
//   x11_probe wait-tray SECONDS        a system tray host owns the tray selection
//   x11_probe wait-wm SECONDS          a window manager runs
//   x11_probe docked CLASS SECONDS     a window of WM_CLASS CLASS sits in the tray, at rest;
//                                      prints its id and its centre on the screen: "ID X Y"
//   x11_probe undocked CLASS SECONDS   no window of that class sits in the tray
//   x11_probe menu CLASS SECONDS       a popup menu of that class is open; prints its id
//                                      and its place: "ID X Y WIDTH HEIGHT"
//   x11_probe state WINDOW             the window's WM_STATE: normal, iconic or withdrawn
//   x11_probe close WINDOW             asks the window manager to close the window, as its
//                                      close box does (_NET_CLOSE_WINDOW)
//   x11_probe churn CLASS SECONDS      creates and destroys nested windows of that class
//                                      without pause, for the probe's own test
//
// Other clients create and destroy windows while the probe walks the tree: a window that
// is gone by the time it is asked about is "not there", never the end of the probe.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib/test_support.h"

namespace {

XErrorHandler defaultHandler = nullptr;

// What a request on a window that was destroyed meanwhile gets back. Every request the probe
// sends on another client's window is a round trip, so its error arrives inside that call,
// which then reports failure; anything else is a fault of the probe and stays fatal.
int OnError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable ||
      error->error_code == BadMatch)
    return 0;
  return defaultHandler(display, error);
}

using pw::test::WaitFor;

Window TrayOwner(Display* display) {
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False));
}

bool HasClass(Display* display, Window window, const char* wanted) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  const bool match = (hint.res_name != nullptr && std::strcmp(hint.res_name, wanted) == 0) ||
                     (hint.res_class != nullptr && std::strcmp(hint.res_class, wanted) == 0);
  XFree(hint.res_name);
  XFree(hint.res_class);
  return match;
}

void Collect(Display* display, Window window, std::vector<Window>& all) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
  for (unsigned i = 0; i < count; ++i) {
    all.push_back(children[i]);
    Collect(display, children[i], all);
  }
  if (children != nullptr) XFree(children);
}

// The top-level window (child of the root) that holds window; 0 when it is gone.
Window TopLevel(Display* display, Window window) {
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
}

bool HasProperty(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &items, &after, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type != None;
}

// A window of that class that a tray host embedded, or 0: shown, inside another window, and
// not managed by a window manager (which would have given it a WM_STATE).
Window DockedIcon(Display* display, const char* wanted) {
  if (TrayOwner(display) == 0) return 0;
  std::vector<Window> all;
  Collect(display, DefaultRootWindow(display), all);
  for (Window w : all) {
    if (!HasClass(display, w, wanted)) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, w, &attributes) == 0 || attributes.map_state != IsViewable)
      continue;
    const Window top = TopLevel(display, w);
    if (top == 0 || top == w || HasProperty(display, w, "WM_STATE")) continue;
    return w;
  }
  return 0;
}

// Whether the window's _NET_WM_WINDOW_TYPE lists the type named.
bool HasWindowType(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wanted = XInternAtom(display, name, False);
  bool found = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 16,
                         False, XA_ATOM, &type, &format, &items, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) found = found || atoms[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return found;
}

Window OpenMenu(Display* display, const char* wanted) {
  std::vector<Window> all;
  Collect(display, DefaultRootWindow(display), all);
  for (Window w : all) {
    XWindowAttributes attributes{};
    // Menus are the program's windows that bypass the window manager.
    if (!HasClass(display, w, wanted) || XGetWindowAttributes(display, w, &attributes) == 0 ||
        attributes.map_state != IsViewable || !attributes.override_redirect ||
        TopLevel(display, w) != w)
      continue;
    // A tray notification bypasses it too.
    if (HasWindowType(display, w, "_NET_WM_WINDOW_TYPE_TOOLTIP")) continue;
    return w;
  }
  return 0;
}

// Trees of windows of that class that go as soon as they are there: whoever walks the tree
// meanwhile meets windows that vanish between two requests.
void Churn(Display* display, const char* name, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string writable = name;
  XClassHint hint{writable.data(), writable.data()};
  while (std::chrono::steady_clock::now() < deadline) {
    const Window top =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    XSetClassHint(display, top, &hint);
    for (int i = 0; i < 4; ++i) {
      const Window child = XCreateSimpleWindow(display, top, i * 10, 0, 10, 10, 0, 0, 0);
      XSetClassHint(display, child, &hint);
      for (int j = 0; j < 3; ++j)
        XSetClassHint(display, XCreateSimpleWindow(display, child, 0, j * 3, 3, 3, 0, 0, 0), &hint);
    }
    XMapSubwindows(display, top);
    XMapWindow(display, top);
    XSync(display, False);
    XDestroyWindow(display, top);
    XSync(display, False);
  }
}

// Whether the command line is one of the forms Usage names, before any display is opened.
bool KnownCommand(int argc, char** argv) {
  if (argc < 3) return false;
  const std::string command = argv[1];
  if (command == "wait-tray" || command == "wait-wm" || command == "state" || command == "close")
    return argc == 3;
  return (command == "docked" || command == "undocked" || command == "menu" ||
          command == "churn") &&
         argc == 4;
}

int Usage() {
  std::fprintf(stderr,
               "usage: x11_probe wait-tray|wait-wm SECONDS | docked|undocked|menu CLASS "
               "SECONDS | state|close WINDOW | churn CLASS SECONDS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!KnownCommand(argc, argv)) return Usage();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_probe: cannot open the display\n");
    return 1;
  }
  defaultHandler = XSetErrorHandler(OnError);
  const std::string command = argv[1];
  int rc = 1;
  if (command == "wait-tray") {
    rc = WaitFor(std::atof(argv[2]), [&] { return TrayOwner(display) != 0; }) ? 0 : 1;
  } else if (command == "wait-wm") {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    rc = WaitFor(std::atof(argv[2]),
                 [&] {
                   Atom type = 0;
                   int format = 0;
                   unsigned long items = 0, after = 0;
                   unsigned char* data = nullptr;
                   const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check,
                                                         0, 1, False, XA_WINDOW, &type, &format,
                                                         &items, &after, &data) == Success &&
                                      items == 1;
                   if (data != nullptr) XFree(data);
                   return found;
                 })
             ? 0
             : 1;
  } else if ((command == "docked" || command == "undocked") && argc == 4) {
    const bool want = command == "docked";
    std::string found;
    rc = WaitFor(std::atof(argv[3]),
                 [&] {
                   const Window icon = DockedIcon(display, argv[2]);
                   if (!want) return icon == 0;
                   // Measured here: the icon may go again before it could be measured.
                   XWindowAttributes attributes{};
                   int x = 0, y = 0;
                   Window child = 0;
                   if (icon == 0 || XGetWindowAttributes(display, icon, &attributes) == 0 ||
                       XTranslateCoordinates(display, icon, DefaultRootWindow(display),
                                             attributes.width / 2, attributes.height / 2, &x, &y,
                                             &child) == 0)
                     return false;
                   // The tray host may still move what it just embedded: the place counts
                   // once two looks in a row agree on it.
                   const std::string seen =
                       std::to_string(icon) + " " + std::to_string(x) + " " + std::to_string(y);
                   const bool settled = seen == found;
                   found = seen;
                   return settled;
                 })
             ? 0
             : 1;
    if (rc == 0 && want) std::printf("%s\n", found.c_str());
  } else if (command == "menu" && argc == 4) {
    std::string found;
    rc = WaitFor(std::atof(argv[3]),
                 [&] {
                   const Window menu = OpenMenu(display, argv[2]);
                   XWindowAttributes attributes{};
                   int x = 0, y = 0;
                   Window child = 0;
                   if (menu == 0 || XGetWindowAttributes(display, menu, &attributes) == 0 ||
                       XTranslateCoordinates(display, menu, DefaultRootWindow(display), 0, 0, &x,
                                             &y, &child) == 0)
                     return false;
                   found = std::to_string(menu) + " " + std::to_string(x) + " " +
                           std::to_string(y) + " " + std::to_string(attributes.width) + " " +
                           std::to_string(attributes.height);
                   return true;
                 })
             ? 0
             : 1;
    if (rc == 0) std::printf("%s\n", found.c_str());
  } else if (command == "close") {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::strtoul(argv[2], nullptr, 0);
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or a taskbar: the user's own request
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    rc = 0;
  } else if (command == "churn" && argc == 4) {
    Churn(display, argv[2], std::atof(argv[3]));
    rc = 0;
  } else if (command == "state") {
    const Window window = std::strtoul(argv[2], nullptr, 0);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long state = 0;
    if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &items,
                           &after, &data) == Success &&
        items >= 1 && format == 32)
      state = reinterpret_cast<long*>(data)[0];
    if (data != nullptr) XFree(data);
    std::printf("%s\n", state == NormalState   ? "normal"
                        : state == IconicState ? "iconic"
                                               : "withdrawn");
    rc = 0;
  } else {
    rc = Usage();
  }
  XCloseDisplay(display);
  return rc;
}
