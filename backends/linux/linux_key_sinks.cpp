#include "backends/linux/linux_key_sinks.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

class XTestSink : public KeySink {
 public:
  explicit XTestSink(Display* display) : FDisplay(display) {}
  ~XTestSink() override { XCloseDisplay(FDisplay); }

  void Key(unsigned code, bool down) override {
    XTestFakeKeyEvent(FDisplay, code + 8, down ? True : False, CurrentTime);
    XFlush(FDisplay);
  }

 private:
  Display* FDisplay;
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

std::unique_ptr<KeySink> MakeXTestSink(const std::string& display, std::string* error) {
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
  return std::make_unique<XTestSink>(connection);
}

}  // namespace pw
