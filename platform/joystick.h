// The multimedia joystick interface: the two calls the joystick component makes.
#pragma once

#include "platform/wintypes.h"

namespace pw {

class JoystickDriver {
 public:
  virtual ~JoystickDriver() = default;
  // Reads device uJoyID (0-based) into *pji; JOYERR_NOERROR when it could be read. A failing
  // read may leave the buffer as it was.
  virtual MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) = 0;
  // Fills *pjc (cbjc bytes, 404) with the ranges, counts and capability bits of the device.
  virtual MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) = 0;
};

}  // namespace pw
