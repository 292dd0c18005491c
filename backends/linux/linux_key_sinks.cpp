#include "backends/linux/linux_key_sinks.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "backends/linux/linux_key_codes.h"

namespace pw {
namespace {

class UinputSink : public KeySink {
 public:
  UinputSink(int fd, libevdev* device, libevdev_uinput* uinput)
      : FFd(fd), FDevice(device), FUinput(uinput) {}
  ~UinputSink() override {
    libevdev_uinput_destroy(FUinput);
    libevdev_free(FDevice);
    close(FFd);
  }

  void Key(unsigned code, bool down) override {
    // Readers take the state at each report, so every transition gets its own.
    libevdev_uinput_write_event(FUinput, EV_KEY, code, down ? 1 : 0);
    libevdev_uinput_write_event(FUinput, EV_SYN, SYN_REPORT, 0);
  }

 private:
  int FFd;
  libevdev* FDevice;
  libevdev_uinput* FUinput;
};

// Xlib's error handler is one for the whole process, and its default ends the process. Ours
// never does for a window that is gone (whoever asked about it, Qt too, only learns it is
// not there), nor for any error on a connection of the XTest sink (it sends nothing a reply
// depends on); errors of other connections go to the handler that was there before. The
// handler runs inside Xlib, on whichever thread reads: it only records a sink's first
// refusal, and the sink tells it after its read.
XErrorHandler gPreviousHandler = nullptr;
XIOErrorHandler gPreviousIOHandler = nullptr;
struct SinkDisplay {
  std::atomic<Display*> display{nullptr};
  // 0, or kRefused with the error's code and request.
  std::atomic<unsigned> refusal{0};
};
constexpr unsigned kRefused = 1u << 16;
SinkDisplay gSinkDisplays[4];

SinkDisplay* SinkOf(Display* display) {
  for (SinkDisplay& d : gSinkDisplays)
    if (d.display.load() == display) return &d;
  return nullptr;
}

int OnXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable ||
      error->error_code == BadMatch)
    return 0;
  if (SinkDisplay* sink = SinkOf(display)) {
    unsigned none = 0;
    sink->refusal.compare_exchange_strong(
        none, kRefused | (static_cast<unsigned>(error->error_code) << 8) | error->request_code);
    return 0;
  }
  if (gPreviousHandler == nullptr) return 0;
  return gPreviousHandler(display, error);
}

// Xlib's default for a lost connection prints and exits; for the sink's connection ours
// returns, and the sink's exit handler (below) only stops the typing.
int OnXIOError(Display* display) {
  if (SinkOf(display) != nullptr || gPreviousIOHandler == nullptr) return 0;
  return gPreviousIOHandler(display);
}

void InstallErrorHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    gPreviousHandler = XSetErrorHandler(OnXError);
    gPreviousIOHandler = XSetIOErrorHandler(OnXIOError);
  });
}

class XTestSink : public KeySink {
 public:
  XTestSink(Display* display, ProblemReport report)
      : FDisplay(display), FReport(std::move(report)) {
    for (SinkDisplay& d : gSinkDisplays) {
      Display* empty = nullptr;
      if (d.display.compare_exchange_strong(empty, display)) {
        d.refusal.store(0);
        FSlot = &d;
        break;
      }
    }
    // A lost connection ends the typing, not the process: Xlib's default exit would run
    // on the polling thread, under the UI's feet. The UI's own connection sees the loss too
    // and ends the program from its thread.
    XSetIOErrorExitHandler(display, OnConnectionLost, &FLost);
  }
  ~XTestSink() override {
    if (FSlot != nullptr) FSlot->display.store(nullptr);
    XCloseDisplay(FDisplay);
  }

  void Key(unsigned code, bool down) override {
    if (FLost.load()) return;
    XTestFakeKeyEvent(FDisplay, code + 8, down ? True : False, CurrentTime);
    XFlush(FDisplay);
    if (FLost.load()) return;
    // Errors come in with events, which nobody else reads here (the mapping's notices come
    // to every client): reading them lets the handler see a refusal of an earlier key.
    while (XEventsQueued(FDisplay, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(FDisplay, &event);
    }
    TellRefusal();
  }

 private:
  static void OnConnectionLost(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
  }

  // Once: a server that refuses one key refuses the next alike.
  void TellRefusal() {
    if (FSaidRefusal || FSlot == nullptr) return;
    const unsigned refusal = FSlot->refusal.load();
    if (refusal == 0) return;
    FSaidRefusal = true;
    FReport("Padwise: the X server refused a keystroke (error " +
            std::to_string((refusal >> 8) & 0xFF) + ", request " + std::to_string(refusal & 0xFF) +
            "), so a pad may not have typed its character.");
  }

  Display* FDisplay;
  ProblemReport FReport;
  SinkDisplay* FSlot = nullptr;
  bool FSaidRefusal = false;  // under the keyboard's lock, as Key
  std::atomic<bool> FLost{false};
};

}  // namespace

std::unique_ptr<KeySink> MakeUinputSink(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  libevdev* device = libevdev_new();
  libevdev_set_name(device, "Padwise virtual keyboard");
  libevdev_set_id_bustype(device, BUS_VIRTUAL);
  libevdev_enable_event_type(device, EV_KEY);
  // Every key a virtual key can reach, under any layout: the layout only permutes them.
  for (unsigned vk = 1; vk < 256; ++vk)
    if (unsigned key = UsKeyOfVk(static_cast<BYTE>(vk)); key != 0)
      libevdev_enable_event_code(device, EV_KEY, key, nullptr);
  libevdev_uinput* uinput = nullptr;
  int rc = libevdev_uinput_create_from_device(device, fd, &uinput);
  if (rc < 0) {
    if (error) *error = std::string("no virtual keyboard, ") + std::strerror(-rc);
    libevdev_free(device);
    close(fd);
    return nullptr;
  }
  return std::make_unique<UinputSink>(fd, device, uinput);
}

std::unique_ptr<KeySink> MakeXTestSink(const std::string& display, std::string* error,
                                       ProblemReport report) {
  Display* connection = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (connection == nullptr) {
    if (error) *error = "X11: Failed to open the display";
    return nullptr;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection, &event_base, &error_base, &major, &minor)) {
    if (error) *error = "X11: The display has no XTest extension";
    XCloseDisplay(connection);
    return nullptr;
  }
  InstallErrorHandlers();
  return std::make_unique<XTestSink>(connection, std::move(report));
}

}  // namespace pw
