// The kit (and a game pad) as HID devices through /dev/uhid: the path a real USB kit takes
// through the kernel's HID layer, where hid-generic makes a hidraw node and an evdev node
// of it. For the test machine (run-in-vm.sh), beside the uinput stand-ins.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/linux_uinput_devices.h"

namespace pw::vm {

// The ids on the bus (USB): pid.codes' vendor with two of its test product ids, which no
// game controller uses, so neither SDL's HIDAPI drivers nor Wine treat them specially. Wine
// numbers its joysticks in the order of their ids, whatever the order they came in: the pad's
// is the lower one, so that with both there the kit is number 2, behind the pad.
inline constexpr std::uint16_t kUhidVendor = 0x1209;
inline constexpr std::uint16_t kUhidKitProduct = 0x0002;
inline constexpr std::uint16_t kUhidPadProduct = 0x0001;

// One uhid device, there from construction until destruction. The kit: a Joystick of 16
// buttons, six axes (X Y Z Rx Ry Rz, 0..255, at rest 128) and one hat (null at rest). The
// pad: a Gamepad of 10 buttons and the same axes. A thread of its own answers the kernel,
// so its requests for reports never wait.
class UhidDevice {
 public:
  // Ready() tells whether the kernel took the device; Error() why not.
  explicit UhidDevice(DeviceKind kind);
  ~UhidDevice();
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  bool Ready() const { return FFd >= 0; }
  std::string Error() const;
  int Buttons() const;

  // Waits until hid-generic has made both nodes and, where udevd runs, udev has taken in
  // the evdev node (its input_id probe opens it once) and this device has heard of that
  // open and close: at most wait; false (and Error()) when they did not come. Then
  // HidrawNode() is /dev/hidrawN, EventNode() /dev/input/eventM.
  bool WaitForNodes(std::chrono::milliseconds wait);
  const std::string& HidrawNode() const { return FHidraw; }
  const std::string& EventNode() const { return FEvent; }

  // Buttons 1..Buttons() pressed (or released) in one report; the others keep their state.
  bool Set(const std::vector<int>& buttons, bool down);
  // Axis 0..5 (X Y Z Rx Ry Rz) at value, in a report of its own.
  bool SetAxis(int axis, std::uint8_t value);
  // The kit's hat at position 0..7 (up, then clockwise), or centred (-1).
  bool SetHat(int position);
  // The six axes (X Y Z Rx Ry Rz, 0..255) and the kit's hat (0..7, 8 the null state) in one
  // report; the buttons keep their state.
  bool Pose(const std::array<std::uint8_t, 6>& axes, std::uint8_t hat);

  // Whether some reader (hidraw or evdev) has the device open, waited for at most wait.
  bool WaitOpen(std::chrono::milliseconds wait);
  // How many times the kernel told it was opened (its first reader came) since creation.
  int Opens() const;

 private:
  std::vector<std::uint8_t> Report() const;  // with FMutex held
  bool SendReport();
  bool Send(std::uint32_t type, const void* payload, std::size_t size);
  void Answer();  // the thread that reads the kernel's requests
  bool FindNodes();
  bool UdevKnowsEventNode() const;
  bool Drained() const;  // every message of the kernel so far answered

  const DeviceKind FKind;
  int FFd = -1;
  int FStop = -1;  // eventfd that ends the thread
  std::string FPhys;
  std::string FError;
  std::string FHidraw;
  std::string FEvent;
  std::string FEventDev;      // its major:minor
  std::int64_t FCreated = 0;  // CLOCK_REALTIME_COARSE ns, as udev's files have their times

  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::uint32_t FButtons = 0;  // bit b-1 for button b
  std::array<std::uint8_t, 6> FAxes;
  std::uint8_t FHat;
  bool FBusy = false;  // the thread has read a message and not done with it
  bool FOpen = false;
  int FOpens = 0;
  std::thread FThread;
};

}  // namespace pw::vm
