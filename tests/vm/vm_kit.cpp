// The kit (and a game pad) as real kernel devices, played line by line from stdin; each
// command is answered with one line on stdout once it is done, so a script can wait for it,
// and a command that cannot be done with "error: ..." (the devices stay as they were):
//
//   padwise_vm_kit [--uhid]
//
//   plug kit|pad          makes the device; "plugged kit /dev/input/eventN", under --uhid
//                         "plugged kit /dev/hidrawN /dev/input/eventM" (the last word is
//                         always the evdev node), once the nodes exist
//   unplug kit|pad        removes it; "unplugged kit"
//   down B...             presses the kit's buttons B (1..16) in one report; "ok"
//   up B...               releases them in one report; "ok"
//   hit B [MS]            presses B and releases it MS (default 1) ms later; "ok"
//   hits B COUNT MS GAP_MIN GAP_MAX
//                         COUNT hits of B, each held MS ms, a pause of GAP_MIN to GAP_MAX ms
//                         (at random, to the microsecond) between them;
//                         "ok COUNT held min X max Y ms", the hold times as they were
//   hits-bg B COUNT MS GAP_MIN GAP_MAX
//                         the same hits on a thread of their own: "started" at once, while
//                         the pad can be plugged in and unplugged (the kit's commands wait
//                         for hits-wait)
//   hits-wait             once the hits-bg are done, what hits would have answered
//   pose X Y Z RX RY RZ HAT
//                         (--uhid) the kit's six axes (0..255) and its hat (0..7, 8 the null
//                         state) in one report, its buttons as they are; "ok"
//   stamps                the times of the presses of the last hits, "stamps N T1 T2 ...",
//                         in microseconds of CLOCK_REALTIME (which Wine's system time reads),
//                         each taken as its report left
//   clock                 "clock M R W": CLOCK_MONOTONIC, CLOCK_REALTIME and
//                         CLOCK_MONOTONIC_RAW now, in microseconds
//   wait-open kit|pad MS  (--uhid) once a reader has the device open, "open kit"; an error
//                         after MS ms
//   opens kit|pad         (--uhid) "opens kit N": how often a first reader opened it since
//                         it was plugged in; udev's probe of the new evdev node is one, and
//                         plug answers once that probe is over
//   quit                  ends; every device goes with it
//
// Without --uhid the devices are made through uinput; with it through uhid, the way a USB
// kit comes through the kernel's HID layer (hid-generic: a hidraw and an evdev node). The
// buttons keep their state between commands: down 3 then down 5 holds both.
// It records nothing: what Padwise makes of the hits is read from its keyboard.
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backends/linux/linux_uinput_devices.h"
#include "tests/vm/vm_uhid.h"

namespace {

using pw::vm::DeviceKind;
using pw::vm::UhidDevice;
using pw::vm::UinputDevice;

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

// One device on either bus.
class Device {
 public:
  virtual ~Device() = default;
  // The nodes as plug names them, waited for; empty when they did not come (Error()).
  virtual std::string Nodes() = 0;
  virtual std::string Error() const = 0;
  virtual int Buttons() const = 0;
  virtual bool Set(const std::vector<int>& buttons, bool down) = 0;
  // Null on uinput, which tells nothing of its readers.
  virtual UhidDevice* Uhid() { return nullptr; }
};

class OnUinput : public Device {
 public:
  explicit OnUinput(DeviceKind kind) : FDevice(kind) {}
  std::string Nodes() override {
    if (!FDevice.Ready()) return {};
    return FDevice.Node();
  }
  std::string Error() const override {
    return FDevice.Ready() ? "no event node appeared" : FDevice.Error();
  }
  int Buttons() const override { return FDevice.Buttons(); }
  bool Set(const std::vector<int>& buttons, bool down) override {
    return FDevice.Set(buttons, down);
  }

 private:
  UinputDevice FDevice;
};

class OnUhid : public Device {
 public:
  explicit OnUhid(DeviceKind kind) : FDevice(kind) {}
  std::string Nodes() override {
    if (!FDevice.WaitForNodes(std::chrono::seconds(10))) return {};
    return FDevice.HidrawNode() + " " + FDevice.EventNode();
  }
  std::string Error() const override { return FDevice.Error(); }
  int Buttons() const override { return FDevice.Buttons(); }
  bool Set(const std::vector<int>& buttons, bool down) override {
    return FDevice.Set(buttons, down);
  }
  UhidDevice* Uhid() override { return &FDevice; }

 private:
  UhidDevice FDevice;
};

timespec Now(clockid_t clock = CLOCK_MONOTONIC) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

timespec Plus(timespec t, long microseconds) {
  const long nanoseconds = t.tv_nsec + (microseconds % 1000000) * 1000;
  t.tv_sec += microseconds / 1000000 + nanoseconds / 1000000000;
  t.tv_nsec = nanoseconds % 1000000000;
  return t;
}

void SleepUntil(const timespec& t) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

double Milliseconds(const timespec& from, const timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) * 1e3 +
         static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e6;
}

long long Microseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The presses of the last hits, as their reports left.
std::vector<long long> gPressed;

// count hits of button b, each held ms, with a random pause in [gap_min, gap_max] ms
// between them; the hold times measured from the press's report to the release's.
std::string Hits(Device& kit, int b, int count, int ms, int gap_min, int gap_max) {
  gPressed.clear();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> gap(gap_min * 1000L, gap_max * 1000L);
  double shortest = std::numeric_limits<double>::infinity();
  double longest = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) SleepUntil(Plus(Now(), gap(random)));
    if (!kit.Set({b}, true)) return "error: cannot press " + std::to_string(b);
    const timespec down = Now();
    gPressed.push_back(Microseconds(Now(CLOCK_REALTIME)));
    SleepUntil(Plus(down, ms * 1000L));
    if (!kit.Set({b}, false)) return "error: cannot release " + std::to_string(b);
    const double held = Milliseconds(down, Now());
    shortest = std::min(shortest, held);
    longest = std::max(longest, held);
  }
  char answer[96];
  std::snprintf(answer, sizeof answer, "ok %d held min %.3f max %.3f ms", count, shortest, longest);
  return answer;
}

// Whether every button is one of the device's.
bool Valid(const Device& device, const std::vector<int>& buttons) {
  return std::all_of(buttons.begin(), buttons.end(),
                     [&](int b) { return b >= 1 && b <= device.Buttons(); });
}

}  // namespace

int main(int argc, char** argv) {
  bool uhid = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--uhid") {
      uhid = true;
    } else {
      std::cerr << "usage: padwise_vm_kit [--uhid]  (commands on stdin)" << std::endl;
      return 2;
    }
  }
  std::unique_ptr<Device> kit;
  std::unique_ptr<Device> pad;
  // The hits-bg in progress and their answer, which only the thread writes until joined.
  std::thread background;
  std::string backgroundAnswer;
  const auto busy = [&background] { return background.joinable(); };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty()) continue;
    if (command == "quit") break;
    if (command == "hits-wait") {
      if (!busy()) {
        Say("error: no hits-bg under way");
        continue;
      }
      background.join();
      Say(backgroundAnswer);
      continue;
    }
    if (busy() &&
        !((command == "plug" || command == "unplug") && line.find("pad") != std::string::npos)) {
      Say("error: hits-bg under way: only the pad can be plugged and unplugged until hits-wait");
      continue;
    }
    if (command == "plug" || command == "unplug" || command == "wait-open" || command == "opens") {
      std::string which;
      words >> which;
      if (which != "kit" && which != "pad") {
        Say("error: " + command + " what? kit or pad");
        continue;
      }
      std::unique_ptr<Device>& device = which == "kit" ? kit : pad;
      if (command == "unplug") {
        device.reset();
        Say("unplugged " + which);
        continue;
      }
      if (command == "plug") {
        device.reset();
        const DeviceKind kind = which == "kit" ? DeviceKind::Kit : DeviceKind::Pad;
        if (uhid)
          device = std::make_unique<OnUhid>(kind);
        else
          device = std::make_unique<OnUinput>(kind);
        const std::string nodes = device->Nodes();
        if (nodes.empty()) {
          Say("error: " + device->Error());
          device.reset();
          continue;
        }
        Say("plugged " + which + " " + nodes);
        continue;
      }
      if (!uhid) {
        Say("error: " + command + " needs --uhid");
        continue;
      }
      if (!device) {
        Say("error: the " + which + " is not plugged in");
        continue;
      }
      if (command == "opens") {
        Say("opens " + which + " " + std::to_string(device->Uhid()->Opens()));
        continue;
      }
      int ms = 0;
      if (!(words >> ms) || ms < 0) {
        Say("error: wait-open " + which + " for how many ms?");
        continue;
      }
      Say(device->Uhid()->WaitOpen(std::chrono::milliseconds(ms))
              ? "open " + which
              : "error: no reader opened the " + which + " within " + std::to_string(ms) + " ms");
      continue;
    }
    if (command == "stamps") {
      std::string answer = "stamps " + std::to_string(gPressed.size());
      for (long long t : gPressed) answer += " " + std::to_string(t);
      Say(answer);
      continue;
    }
    if (command == "clock") {
      const timespec monotonic = Now();
      const timespec real = Now(CLOCK_REALTIME);
      Say("clock " + std::to_string(Microseconds(monotonic)) + " " +
          std::to_string(Microseconds(real)) + " " +
          std::to_string(Microseconds(Now(CLOCK_MONOTONIC_RAW))));
      continue;
    }
    if (command == "pose") {
      std::array<std::uint8_t, 6> axes{};
      int value = 0;
      bool ok = true;
      for (std::uint8_t& axis : axes) {
        ok = ok && (words >> value) && value >= 0 && value <= 255;
        axis = static_cast<std::uint8_t>(value);
      }
      int hat = 0;
      ok = ok && (words >> hat) && hat >= 0 && hat <= 8;
      if (!ok) {
        Say("error: pose X Y Z RX RY RZ HAT: axes 0 to 255, HAT 0 to 8");
      } else if (!kit || kit->Uhid() == nullptr) {
        Say("error: pose needs the kit plugged in under --uhid");
      } else {
        Say(kit->Uhid()->Pose(axes, static_cast<std::uint8_t>(hat)) ? "ok" : "error: pose failed");
      }
      continue;
    }
    if (command != "down" && command != "up" && command != "hit" && command != "hits" &&
        command != "hits-bg") {
      Say("error: unknown command: " + line);
      continue;
    }
    if (!kit) {
      Say("error: the kit is not plugged in");
      continue;
    }
    int b = 0;
    if (command == "hit") {
      int gap = 1;
      if (!(words >> b) || !Valid(*kit, {b})) {
        Say("error: hit which button? 1 to " + std::to_string(kit->Buttons()));
        continue;
      }
      words >> gap;
      const bool pressed = kit->Set({b}, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(gap));
      Say(pressed && kit->Set({b}, false) ? "ok" : "error: cannot hit " + std::to_string(b));
      continue;
    }
    if (command == "hits" || command == "hits-bg") {
      int count = 0;
      int ms = 0;
      int gap_min = 0;
      int gap_max = 0;
      if (!(words >> b >> count >> ms >> gap_min >> gap_max) || !Valid(*kit, {b}) || count < 1 ||
          ms < 0 || gap_min < 0 || gap_max < gap_min) {
        Say("error: hits B COUNT MS GAP_MIN GAP_MAX: B 1 to " + std::to_string(kit->Buttons()) +
            ", COUNT at least 1, 0 <= GAP_MIN <= GAP_MAX");
        continue;
      }
      if (command == "hits") {
        Say(Hits(*kit, b, count, ms, gap_min, gap_max));
        continue;
      }
      background =
          std::thread([&backgroundAnswer, device = kit.get(), b, count, ms, gap_min, gap_max] {
            backgroundAnswer = Hits(*device, b, count, ms, gap_min, gap_max);
          });
      Say("started");
      continue;
    }
    std::vector<int> buttons;
    while (words >> b) buttons.push_back(b);
    if (buttons.empty() || !Valid(*kit, buttons)) {
      Say("error: no such button in " + line);
      continue;
    }
    Say(kit->Set(buttons, command == "down") ? "ok" : "error: " + command + " failed: " + line);
  }
  if (background.joinable()) background.join();
  return 0;
}
