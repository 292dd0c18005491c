// The multimedia joystick interface over SDL2's joystick subsystem.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/joystick.h"

namespace pw {

// Numbers are handed out as winmm does: a device keeps its number while it stays attached,
// whatever SDL does to its indices, and a new device takes the lowest free number (at the
// first call, SDL's order). A kit unplugged and plugged back in is read again. Axes are
// scaled to 0..65535, buttons fill the low 32 bits, the first hat is the point of view in
// hundredths of a degree. Safe to call from any thread: one lock guards every SDL call.
class LinuxJoystickDriver : public JoystickDriver {
 public:
  LinuxJoystickDriver();
  ~LinuxJoystickDriver() override;
  LinuxJoystickDriver(const LinuxJoystickDriver&) = delete;
  LinuxJoystickDriver& operator=(const LinuxJoystickDriver&) = delete;

  // JOYERR_UNPLUGGED, with the buffer untouched, when no device has that number;
  // JOYERR_PARMS for a number above 15 or a buffer of the wrong size.
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
  // Waits on the device's node, opened a second time: every reader of an input node gets its
  // own copy of the events, which the wait folds into the states this read gives and queues
  // (TakeState). Unable for a device with no node (SDL's virtual joysticks).
  std::shared_ptr<InputWait> MakeInputWait() override;

  // For tests and the latency harness: the doorbell of device uJoyID, where SDL knows no
  // node for it, is the FIFO or character device at path; every byte written to it is a
  // report. Empty takes it away.
  void SetDoorbellPath(UINT uJoyID, const std::string& path);

  // Empty when SDL's joystick subsystem started; else why not (every read then fails).
  const std::string& Error() const;

  // Called whenever SDL reports a joystick added or removed, on whatever thread made SDL
  // notice (a read, Pump, the thread that attached a virtual joystick); it must not block.
  // Replacing it waits for a call in progress to return.
  void SetOnDevicesChanged(std::function<void()> changed);
  // A descriptor that becomes readable when device nodes come or go (inotify on
  // /dev/input, the same notices SDL finds joysticks by), -1 when there is nothing to
  // watch. On readable: Pump.
  int DeviceNodesFd() const;
  // Drains DeviceNodesFd and lets SDL look for added and removed joysticks.
  void Pump();

 private:
  struct Impl;
  class NodeWait;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace pw
