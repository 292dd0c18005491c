/*
 * Creates input devices in the kernel through uinput and reads evdev nodes back, so that a test
 * can send input and see what the kernel delivers. A UinputDevice describes itself to libevdev, is
 * created from that description, and then sends events in frames that end with a SYN_REPORT.
 * Node() gives the path an EventReader can open; FindByName finds one by the device's name
 * instead. The reader does not block in read: Next takes what libevdev has, and polls only when
 * there is nothing.
 */
#include "backends/linux/linux_uinput_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace pw::vm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKitButtons = 16;
constexpr unsigned kPadButtons[] = {BTN_SOUTH,  BTN_EAST,  BTN_NORTH, BTN_WEST,   BTN_TL,    BTN_TR,
                                    BTN_SELECT, BTN_START, BTN_MODE,  BTN_THUMBL, BTN_THUMBR};
constexpr unsigned kAxes[] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};

// Expects a button already checked to lie in 1..Buttons(). The kit's codes are consecutive, so
// button 16 is BTN_JOYSTICK + 15; the pad's come from the table, so button 3 is BTN_NORTH.
unsigned ButtonCode(DeviceKind kind, int button) {
  return kind == DeviceKind::Kit ? BTN_JOYSTICK + static_cast<unsigned>(button - 1)
                                 : kPadButtons[button - 1];
}

}  // namespace

UinputDevice::UinputDevice(DeviceKind kind) : FKind(kind) {
  FDevice = libevdev_new();
  const bool kit = kind == DeviceKind::Kit;
  libevdev_set_name(FDevice, kit ? kKitName : kPadName);
  libevdev_set_id_bustype(FDevice, BUS_USB);
  libevdev_set_id_vendor(FDevice, kit ? 0x7a17 : 0x7a18);
  libevdev_set_id_product(FDevice, kit ? 0x0420 : 0x0011);
  libevdev_set_id_version(FDevice, 0x0100);
  // Types and codes are enabled before the device is created, because uinput fixes a device's
  // capabilities at creation and the kernel ignores events outside them.
  libevdev_enable_event_type(FDevice, EV_KEY);
  for (int b = 1; b <= Buttons(); ++b)
    libevdev_enable_event_code(FDevice, EV_KEY, ButtonCode(kind, b), nullptr);
  libevdev_enable_event_type(FDevice, EV_ABS);
  input_absinfo axis{};
  axis.minimum = 0;
  axis.maximum = 255;
  axis.value = 128;
  for (unsigned code : kAxes) libevdev_enable_event_code(FDevice, EV_ABS, code, &axis);
  // The zeroed value is the hat's centre, so it starts released.
  input_absinfo hat{};
  hat.minimum = -1;
  hat.maximum = 1;
  libevdev_enable_event_code(FDevice, EV_ABS, ABS_HAT0X, &hat);
  libevdev_enable_event_code(FDevice, EV_ABS, ABS_HAT0Y, &hat);
  // With LIBEVDEV_UINPUT_OPEN_MANAGED libevdev opens /dev/uinput itself and closes it again when
  // the device is destroyed. A failure comes back as a negative errno, hence -rc below.
  const int rc =
      libevdev_uinput_create_from_device(FDevice, LIBEVDEV_UINPUT_OPEN_MANAGED, &FUinput);
  if (rc != 0) {
    FUinput = nullptr;
    FError = std::string("/dev/uinput: ") + std::strerror(-rc);
  }
}

UinputDevice::~UinputDevice() {
  Unplug();
  libevdev_free(FDevice);
}

int UinputDevice::Buttons() const {
  return FKind == DeviceKind::Kit ? kKitButtons : static_cast<int>(std::size(kPadButtons));
}

// The node can appear a little after the device is created, so this checks every 10 ms that the
// path exists.
std::string UinputDevice::Node() const {
  if (FUinput == nullptr) return {};
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const char* node = libevdev_uinput_get_devnode(FUinput);
    if (node != nullptr && access(node, F_OK) == 0) return node;
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool UinputDevice::Set(const std::vector<int>& buttons, bool down) {
  if (FUinput == nullptr) return false;
  // The whole list is checked before the first write, so a bad number sends nothing at all.
  for (int b : buttons) {
    if (b < 1 || b > Buttons()) return false;
  }
  for (int b : buttons)
    if (libevdev_uinput_write_event(FUinput, EV_KEY, ButtonCode(FKind, b), down ? 1 : 0) != 0)
      return false;
  // The report closes the frame: readers get the buttons above as one simultaneous change.
  return libevdev_uinput_write_event(FUinput, EV_SYN, SYN_REPORT, 0) == 0;
}

bool UinputDevice::SetAxis(int axis, int value) {
  if (axis < 0 || axis >= static_cast<int>(std::size(kAxes))) return false;
  input_event event{};
  event.type = EV_ABS;
  event.code = static_cast<__u16>(kAxes[axis]);
  event.value = value;
  return Frame({event});
}

bool UinputDevice::SetHat(int position) {
  // x and y of each position, up first, clockwise.
  constexpr int kX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  // y grows downwards: position 1 is x 1, y -1 (up and right), position 3 is x 1, y 1 (down and
  // right).
  constexpr int kY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  if (position < -1 || position > 7) return false;
  input_event x{};
  x.type = EV_ABS;
  x.code = ABS_HAT0X;
  // Centred is -1, which must not index the tables.
  x.value = position < 0 ? 0 : kX[position];
  input_event y = x;
  y.code = ABS_HAT0Y;
  y.value = position < 0 ? 0 : kY[position];
  return Frame({x, y});
}

// Only type, code and value are passed on; a time set in an event is ignored, as the kernel stamps
// it.
bool UinputDevice::Frame(const std::vector<input_event>& events) {
  if (FUinput == nullptr) return false;
  for (const input_event& e : events)
    if (libevdev_uinput_write_event(FUinput, e.type, e.code, e.value) != 0) return false;
  return libevdev_uinput_write_event(FUinput, EV_SYN, SYN_REPORT, 0) == 0;
}

// May be called more than once, and the destructor calls it again. Afterwards Ready() is false,
// and Node, Set and Frame fail early on the null pointer.
void UinputDevice::Unplug() {
  if (FUinput == nullptr) return;
  libevdev_uinput_destroy(FUinput);
  FUinput = nullptr;
}

EventReader::EventReader(const std::string& path) {
  // Next depends on O_NONBLOCK: an empty queue must return -EAGAIN for its deadline to work.
  FFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (FFd < 0) {
    FError = path + ": " + std::strerror(errno);
    return;
  }
  // evdev stamps events with the wall clock unless told otherwise; a monotonic stamp does not jump
  // when the time is set.
  int clock = CLOCK_MONOTONIC;
  ioctl(FFd, EVIOCSCLOCKID, &clock);
  const int rc = libevdev_new_from_fd(FFd, &FDevice);
  if (rc != 0) {
    FDevice = nullptr;
    FError = path + ": " + std::strerror(-rc);
  }
}

EventReader::~EventReader() {
  // libevdev_free accepts null and leaves the descriptor open, so that is closed separately.
  libevdev_free(FDevice);
  if (FFd >= 0) close(FFd);
}

std::string EventReader::FindByName(const std::string& name, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (DIR* dir = opendir("/dev/input")) {
      std::vector<std::string> nodes;
      while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) == 0)
          nodes.push_back(std::string("/dev/input/") + entry->d_name);
      }
      closedir(dir);
      // readdir gives no fixed order. Sorting is by text, so event10 comes before event2.
      std::sort(nodes.begin(), nodes.end());
      for (const std::string& node : nodes) {
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A node that cannot be opened yet gets another chance in the next pass.
        if (fd < 0) continue;
        char found[256] = {};
        // One byte less than the buffer is offered, so the name stays NUL-terminated even when
        // cut.
        const bool match = ioctl(fd, EVIOCGNAME(sizeof found - 1), found) >= 0 && name == found;
        close(fd);
        if (match) return node;
      }
    }
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads before it looks at the deadline, so a waiting event is returned even when wait is zero.
std::optional<input_event> EventReader::Next(std::chrono::milliseconds wait) {
  if (FDevice == nullptr || FGone) return std::nullopt;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    input_event event{};
    const int rc = libevdev_next_event(FDevice, LIBEVDEV_READ_FLAG_NORMAL, &event);
    if (rc == LIBEVDEV_READ_STATUS_SUCCESS) return event;
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      // Dropped events: catch up on the device's state, then read on.
      while (libevdev_next_event(FDevice, LIBEVDEV_READ_FLAG_SYNC, &event) ==
             LIBEVDEV_READ_STATUS_SYNC) {
      }
      continue;
    }
    // -EAGAIN only means that nothing is queued. Any other error is taken as the device having
    // gone, and later calls then return at once.
    if (rc != -EAGAIN) {
      FGone = true;
      return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than a millisecond left counts as a timeout.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{FFd, POLLIN, 0};
    // A plain timeout or a readable device goes round again, for one more read.
    if (poll(&p, 1, static_cast<int>(left.count())) > 0 && (p.revents & (POLLERR | POLLHUP))) {
      FGone = true;
      return std::nullopt;
    }
  }
}

// For example, 12 s and 250000 µs give 12.25.
double Seconds(const input_event& event) {
  return static_cast<double>(event.input_event_sec) +
         static_cast<double>(event.input_event_usec) / 1e6;
}

}  // namespace pw::vm
