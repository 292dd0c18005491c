// The kit (and a game pad) as real kernel devices, played line by line from stdin; each
// command is answered with one line on stdout once it is done, so a script can wait for it:
//
//   plug kit|pad          makes the device; "plugged kit /dev/input/eventN"
//   unplug kit|pad        removes it; "unplugged kit"
//   down B...             presses the kit's buttons B (1..16) in one report; "ok"
//   up B...               releases them in one report; "ok"
//   hit B [MS]            presses B and releases it MS (default 1) ms later; "ok"
//   quit                  ends; every device goes with it
//
// It records nothing: what Padwise makes of the hits is read from its keyboard.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/linux_uinput_devices.h"

namespace {

using pw::vm::DeviceKind;
using pw::vm::UinputDevice;

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main() {
  std::unique_ptr<UinputDevice> kit;
  std::unique_ptr<UinputDevice> pad;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty()) continue;
    if (command == "quit") break;
    if (command == "plug" || command == "unplug") {
      std::string which;
      words >> which;
      if (which != "kit" && which != "pad") {
        Say("error: plug or unplug what? kit or pad");
        continue;
      }
      std::unique_ptr<UinputDevice>& device = which == "kit" ? kit : pad;
      if (command == "unplug") {
        device.reset();
        Say("unplugged " + which);
        continue;
      }
      device.reset();
      device = std::make_unique<UinputDevice>(which == "kit" ? DeviceKind::Kit : DeviceKind::Pad);
      const std::string node = device->Node();
      if (!device->Ready() || node.empty()) {
        Say("error: " +
            (device->Ready() ? std::string("no event node appeared") : device->Error()));
        device.reset();
        continue;
      }
      Say("plugged " + which + " " + node);
      continue;
    }
    if (!kit) {
      Say("error: the kit is not plugged in");
      continue;
    }
    std::vector<int> buttons;
    int b = 0;
    if (command == "hit") {
      int gap = 1;
      if (!(words >> b)) {
        Say("error: hit which button?");
        continue;
      }
      words >> gap;
      const bool pressed = kit->Set({b}, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(gap));
      Say(pressed && kit->Set({b}, false) ? "ok" : "error: cannot hit " + std::to_string(b));
      continue;
    }
    while (words >> b) buttons.push_back(b);
    if ((command == "down" || command == "up") && !buttons.empty()) {
      Say(kit->Set(buttons, command == "down") ? "ok" : "error: no such button in " + line);
      continue;
    }
    Say("error: unknown command: " + line);
  }
  return 0;
}
