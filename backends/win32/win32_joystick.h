// The multimedia joystick interface (winmm).
#pragma once

#include "platform/joystick.h"

namespace pw {

class Win32JoystickDriver : public JoystickDriver {
 public:
  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
  // Windows reads its list again; Wine's is a stub that answers JOYERR_NOERROR, and its
  // winmm looks for new devices by itself, at most once every 2 s.
  MMRESULT joyConfigChanged(DWORD dwFlags) override;
};

}  // namespace pw
