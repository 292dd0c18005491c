// Real kernel input devices for the tests that run in the virtual machine: the kit and a
// game pad made through uinput, and a reader of any evdev device with the kernel's
// timestamps.
#pragma once

#include <linux/input.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct libevdev;
struct libevdev_uinput;

namespace pw::vm {

// The kit's name, and the name of the keyboard Padwise makes through uinput.
inline constexpr const char* kKitName = "RMT-420";
inline constexpr const char* kPadName = "Padwise Test Pad";
inline constexpr const char* kPadwiseKeyboardName = "Padwise virtual keyboard";

enum class DeviceKind { Kit, Pad };

// One uinput device, there from construction until Unplug() or destruction.
class UinputDevice {
 public:
  // The kit: 16 buttons (BTN_JOYSTICK on), six axes and one hat. The pad: 11 game pad
  // buttons, the same axes and hat. Ready() tells whether it was made; Error() why not.
  explicit UinputDevice(DeviceKind kind);
  ~UinputDevice();
  UinputDevice(const UinputDevice&) = delete;
  UinputDevice& operator=(const UinputDevice&) = delete;

  bool Ready() const { return FUinput != nullptr; }
  const std::string& Error() const { return FError; }
  // Its /dev/input/event* node, waited for (up to 5 s); empty when it never showed.
  std::string Node() const;
  int Buttons() const;

  // Buttons 1..Buttons() pressed (or released) together, in one report.
  bool Set(const std::vector<int>& buttons, bool down);
  // Axis 0..5 (X Y Z Rx Ry Rz) at value (0..255), in a report of its own.
  bool SetAxis(int axis, int value);
  // The hat at position 0..7 (up, then clockwise), or centred (-1), in one report.
  bool SetHat(int position);
  // Every event of events in one write each, then one SYN_REPORT: a frame as the caller
  // makes it (codes and values unchecked).
  bool Frame(const std::vector<input_event>& events);
  void Unplug();

 private:
  libevdev* FDevice = nullptr;
  libevdev_uinput* FUinput = nullptr;
  DeviceKind FKind;
  std::string FError;
};

// An evdev device opened for reading, its timestamps on CLOCK_MONOTONIC.
class EventReader {
 public:
  // The device at path; Ready() false and Error() when it cannot be opened.
  explicit EventReader(const std::string& path);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The first /dev/input/event* whose name is name, looked for until the deadline.
  static std::string FindByName(const std::string& name, std::chrono::milliseconds wait);

  bool Ready() const { return FDevice != nullptr; }
  const std::string& Error() const { return FError; }
  // The next event within wait; nullopt on a timeout or when the device went away (Gone()).
  std::optional<input_event> Next(std::chrono::milliseconds wait);
  bool Gone() const { return FGone; }

 private:
  int FFd = -1;
  libevdev* FDevice = nullptr;
  bool FGone = false;
  std::string FError;
};

// Seconds of an event's timestamp.
double Seconds(const input_event& event);

}  // namespace pw::vm
