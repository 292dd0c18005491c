#include "tests/vm/vm_uhid.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace pw::vm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKitButtons = 16;
constexpr int kPadButtons = 10;
constexpr std::uint8_t kAxisRest = 128;
constexpr std::uint8_t kHatNull = 8;  // past the logical 0..7: the null state

// Generic Desktop Joystick: buttons 1..16, then X Y Z Rx Ry Rz (0..255), then the hat
// (0..7, null state, 0..315 degrees) and four bits of padding. Nine bytes, no report id.
constexpr std::uint8_t kKitDescriptor[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x04,        // Usage (Joystick)
    0xa1, 0x01,        // Collection (Application)
    0x05, 0x09,        //   Usage Page (Button)
    0x19, 0x01,        //   Usage Minimum (1)
    0x29, 0x10,        //   Usage Maximum (16)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x01,        //   Logical Maximum (1)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x10,        //   Report Count (16)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x05, 0x01,        //   Usage Page (Generic Desktop)
    0x09, 0x30,        //   Usage (X)
    0x09, 0x31,        //   Usage (Y)
    0x09, 0x32,        //   Usage (Z)
    0x09, 0x33,        //   Usage (Rx)
    0x09, 0x34,        //   Usage (Ry)
    0x09, 0x35,        //   Usage (Rz)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xff, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x06,        //   Report Count (6)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x39,        //   Usage (Hat Switch)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x07,        //   Logical Maximum (7)
    0x35, 0x00,        //   Physical Minimum (0)
    0x46, 0x3b, 0x01,  //   Physical Maximum (315)
    0x65, 0x14,        //   Unit (English Rotation: Degrees)
    0x75, 0x04,        //   Report Size (4)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x42,        //   Input (Data, Variable, Absolute, Null State)
    0x65, 0x00,        //   Unit (None)
    0x75, 0x04,        //   Report Size (4)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x03,        //   Input (Constant): padding
    0xc0,              // End Collection
};

// Generic Desktop Gamepad: buttons 1..10, six bits of padding, the same six axes. Eight
// bytes, no report id.
constexpr std::uint8_t kPadDescriptor[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x05,        // Usage (Gamepad)
    0xa1, 0x01,        // Collection (Application)
    0x05, 0x09,        //   Usage Page (Button)
    0x19, 0x01,        //   Usage Minimum (1)
    0x29, 0x0a,        //   Usage Maximum (10)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x01,        //   Logical Maximum (1)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x0a,        //   Report Count (10)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x75, 0x06,        //   Report Size (6)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x03,        //   Input (Constant): padding
    0x05, 0x01,        //   Usage Page (Generic Desktop)
    0x09, 0x30,        //   Usage (X)
    0x09, 0x31,        //   Usage (Y)
    0x09, 0x32,        //   Usage (Z)
    0x09, 0x33,        //   Usage (Rx)
    0x09, 0x34,        //   Usage (Ry)
    0x09, 0x35,        //   Usage (Rz)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xff, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x06,        //   Report Count (6)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0xc0,              // End Collection
};

// Where the kernel puts the HID devices made through uhid.
constexpr const char* kUhidDevices = "/sys/devices/virtual/misc/uhid";

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void CopyString(std::uint8_t* to, std::size_t size, const std::string& from) {
  std::memset(to, 0, size);
  std::memcpy(to, from.data(), std::min(from.size(), size - 1));
}

// The entries of a directory whose names begin with prefix.
std::vector<std::string> Entries(const std::string& dir, const char* prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0)
        names.emplace_back(entry->d_name);
    closedir(d);
  }
  return names;
}

// Whether systemd-udevd runs here (its control socket outlives it).
bool UdevRuns() {
  for (const std::string& pid : Entries("/proc", "")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::ifstream("/proc/" + pid + "/comm") >> comm;
    if (comm == "systemd-udevd") return true;
  }
  return false;
}

}  // namespace

UhidDevice::UhidDevice(DeviceKind kind) : FKind(kind) {
  FAxes.fill(kAxisRest);
  FHat = kHatNull;
  // The physical path tells this device from every other, re-plugs of itself included.
  static std::atomic<int> plugs{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);  // the clock of the files' times
  FCreated = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  FPhys = "padwise-vm-kit-" + std::to_string(getpid()) + "." + std::to_string(++plugs) + "/input0";

  FStop = eventfd(0, EFD_CLOEXEC);
  if (FStop < 0) {
    FError = Errno("eventfd");
    return;
  }
  const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    FError = Errno("/dev/uhid");
    return;
  }
  const bool kit = kind == DeviceKind::Kit;
  uhid_create2_req create{};
  CopyString(create.name, sizeof create.name, kit ? kKitName : kPadName);
  CopyString(create.phys, sizeof create.phys, FPhys);
  // No serial, as many HID devices have none. Under Wine, winmm keeps a device that went away
  // in its number when one with the same serial comes back, and its reads fail for good: a
  // kit with a serial was not read again after a re-plug, one without was.
  const std::uint8_t* descriptor = kit ? kKitDescriptor : kPadDescriptor;
  const std::size_t size = kit ? sizeof kKitDescriptor : sizeof kPadDescriptor;
  std::memcpy(create.rd_data, descriptor, size);
  create.rd_size = static_cast<std::uint16_t>(size);
  create.bus = BUS_USB;
  create.vendor = kUhidVendor;
  create.product = kit ? kUhidKitProduct : kUhidPadProduct;
  create.version = 0x0100;
  FFd = fd;
  if (!Send(UHID_CREATE2, &create, sizeof create)) {
    close(FFd);
    FFd = -1;
    return;
  }
  FThread = std::thread([this] { Answer(); });
}

UhidDevice::~UhidDevice() {
  if (FFd >= 0) {
    // Synchronous: the nodes are gone once the write has returned.
    Send(UHID_DESTROY, nullptr, 0);
    const std::uint64_t one = 1;
    const ssize_t written = write(FStop, &one, sizeof one);
    (void)written;  // cannot fail: the counter is far from full
    FThread.join();
    close(FFd);
  }
  if (FStop >= 0) close(FStop);
}

std::string UhidDevice::Error() const {
  std::lock_guard lock(FMutex);
  return FError;
}

int UhidDevice::Buttons() const {
  return FKind == DeviceKind::Kit ? kKitButtons : kPadButtons;
}

bool UhidDevice::Send(std::uint32_t type, const void* payload, std::size_t size) {
  uhid_event event{};
  event.type = type;
  if (payload != nullptr) std::memcpy(&event.u, payload, size);
  const ssize_t written = write(FFd, &event, sizeof event);
  if (written == static_cast<ssize_t>(sizeof event)) return true;
  std::lock_guard lock(FMutex);
  FError = written < 0 ? Errno("/dev/uhid") : "/dev/uhid: a short write";
  return false;
}

std::vector<std::uint8_t> UhidDevice::Report() const {
  std::vector<std::uint8_t> report;
  report.push_back(static_cast<std::uint8_t>(FButtons & 0xff));
  report.push_back(static_cast<std::uint8_t>((FButtons >> 8) & 0xff));
  for (std::uint8_t axis : FAxes) report.push_back(axis);
  if (FKind == DeviceKind::Kit) report.push_back(FHat);  // padding bits 0
  return report;
}

bool UhidDevice::Pose(const std::array<std::uint8_t, 6>& axes, std::uint8_t hat) {
  if (FFd < 0 || hat > kHatNull) return false;
  uhid_input2_req input{};
  {
    std::lock_guard lock(FMutex);
    FAxes = axes;
    FHat = hat;
    const std::vector<std::uint8_t> report = Report();
    std::memcpy(input.data, report.data(), report.size());
    input.size = static_cast<std::uint16_t>(report.size());
  }
  return Send(UHID_INPUT2, &input, sizeof input);
}

bool UhidDevice::Set(const std::vector<int>& buttons, bool down) {
  if (FFd < 0) return false;
  for (int b : buttons)
    if (b < 1 || b > Buttons()) return false;
  {
    std::lock_guard lock(FMutex);
    for (int b : buttons) {
      const std::uint32_t bit = std::uint32_t{1} << (b - 1);
      FButtons = down ? FButtons | bit : FButtons & ~bit;
    }
  }
  return SendReport();
}

bool UhidDevice::SetAxis(int axis, std::uint8_t value) {
  if (FFd < 0 || axis < 0 || axis >= 6) return false;
  {
    std::lock_guard lock(FMutex);
    FAxes[axis] = value;
  }
  return SendReport();
}

bool UhidDevice::SetHat(int position) {
  if (FFd < 0 || FKind != DeviceKind::Kit || position < -1 || position > 7) return false;
  {
    std::lock_guard lock(FMutex);
    FHat = position < 0 ? kHatNull : static_cast<std::uint8_t>(position);
  }
  return SendReport();
}

bool UhidDevice::SendReport() {
  uhid_input2_req input{};
  {
    std::lock_guard lock(FMutex);
    const std::vector<std::uint8_t> report = Report();
    std::memcpy(input.data, report.data(), report.size());
    input.size = static_cast<std::uint16_t>(report.size());
  }
  return Send(UHID_INPUT2, &input, sizeof input);
}

void UhidDevice::Answer() {
  for (;;) {
    pollfd fds[2] = {{FFd, POLLIN, 0}, {FStop, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      if (fds[0].revents != 0) return;
      continue;
    }
    {
      std::lock_guard lock(FMutex);
      FBusy = true;
    }
    struct Done {
      UhidDevice& device;
      ~Done() {
        std::lock_guard lock(device.FMutex);
        device.FBusy = false;
      }
    } done{*this};
    uhid_event event{};
    const ssize_t got = read(FFd, &event, sizeof event);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < static_cast<ssize_t>(sizeof event.type)) return;
    switch (event.type) {
      case UHID_OPEN: {
        std::lock_guard lock(FMutex);
        FOpen = true;
        ++FOpens;
        FChanged.notify_all();
        break;
      }
      case UHID_CLOSE:
      case UHID_STOP: {
        std::lock_guard lock(FMutex);
        FOpen = false;
        FChanged.notify_all();
        break;
      }
      case UHID_GET_REPORT: {
        // The input report (it has no number) is the buttons' state; there are no others.
        uhid_get_report_reply_req reply{};
        reply.id = event.u.get_report.id;
        if (event.u.get_report.rtype == UHID_INPUT_REPORT && event.u.get_report.rnum == 0) {
          std::lock_guard lock(FMutex);
          const std::vector<std::uint8_t> report = Report();
          std::memcpy(reply.data, report.data(), report.size());
          reply.size = static_cast<std::uint16_t>(report.size());
        } else {
          reply.err = EIO;
        }
        Send(UHID_GET_REPORT_REPLY, &reply, sizeof reply);
        break;
      }
      case UHID_SET_REPORT: {
        // It takes no reports: no output, no feature.
        uhid_set_report_reply_req reply{};
        reply.id = event.u.set_report.id;
        reply.err = EIO;
        Send(UHID_SET_REPORT_REPLY, &reply, sizeof reply);
        break;
      }
      default:  // UHID_START, UHID_OUTPUT: nothing to answer
        break;
    }
  }
}

bool UhidDevice::FindNodes() {
  for (const std::string& hid : Entries(kUhidDevices, "0003:")) {  // on the USB bus
    const std::string dir = std::string(kUhidDevices) + "/" + hid;
    std::ifstream uevent(dir + "/uevent");
    std::string line;
    bool ours = false;
    while (std::getline(uevent, line) && !ours) ours = line == "HID_PHYS=" + FPhys;
    if (!ours) continue;
    const std::vector<std::string> hidraw = Entries(dir + "/hidraw", "hidraw");
    std::vector<std::string> events;  // their directories
    for (const std::string& input : Entries(dir + "/input", "input"))
      for (const std::string& event : Entries(dir + "/input/" + input, "event"))
        events.push_back(dir + "/input/" + input + "/" + event);
    if (hidraw.size() != 1 || events.size() != 1) return false;
    const std::string raw = "/dev/" + hidraw[0];
    const std::string ev = "/dev/input/" + events[0].substr(events[0].rfind('/') + 1);
    std::string dev;
    std::ifstream(events[0] + "/dev") >> dev;
    if (dev.empty() || access(raw.c_str(), F_OK) != 0 || access(ev.c_str(), F_OK) != 0)
      return false;
    FHidraw = raw;
    FEvent = ev;
    FEventDev = dev;
    return true;
  }
  return false;
}

// udev's record of the evdev node, written once its rules have run (input_id among them),
// newer than the device: an older one is of a device before it at the same number.
bool UhidDevice::UdevKnowsEventNode() const {
  if (!UdevRuns()) return true;
  struct stat info {};
  if (stat(("/run/udev/data/c" + FEventDev).c_str(), &info) != 0) return false;
  return std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec >= FCreated;
}

bool UhidDevice::Drained() const {
  // With the lock held the thread cannot begin a read: not busy and nothing to read is done.
  std::lock_guard lock(FMutex);
  if (FBusy) return false;
  pollfd p{FFd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

bool UhidDevice::WaitForNodes(std::chrono::milliseconds wait) {
  if (FFd < 0) return false;
  const auto deadline = Clock::now() + wait;
  const auto until = [&](const std::function<bool()>& done, const std::string& what) {
    while (!done()) {
      if (Clock::now() >= deadline) {
        std::lock_guard lock(FMutex);
        FError = "within " + std::to_string(wait.count()) + " ms " + what;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  return until([this] { return FindNodes(); },
               "no hidraw and event node came; is hid_generic loaded?") &&
         until([this] { return UdevKnowsEventNode(); }, "udev did not take in the event node") &&
         until([this] { return Drained(); }, "the kernel's messages were not all answered");
}

bool UhidDevice::WaitOpen(std::chrono::milliseconds wait) {
  std::unique_lock lock(FMutex);
  return FChanged.wait_for(lock, wait, [this] { return FOpen; });
}

int UhidDevice::Opens() const {
  std::lock_guard lock(FMutex);
  return FOpens;
}

}  // namespace pw::vm
