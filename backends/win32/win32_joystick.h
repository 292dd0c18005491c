// The multimedia joystick interface (winmm).
#pragma once

#include "platform/joystick.h"

namespace pw {

class Win32JoystickDriver : public JoystickDriver {
 public:
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
};

}  // namespace pw
