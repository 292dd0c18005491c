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
  // A wait on the raw input of joysticks and game pads, made on the worker's thread at its
  // first wait: a message-only window takes the process's registration of those usages
  // over from the main form, passes the device notices on to it, and gives it back as the
  // worker ends. Reports of other devices than the one waited on (by vendor and product)
  // do not end it. Unable where the system refuses the window or the registration.
  std::shared_ptr<InputWait> MakeInputWait() override;

 private:
  class RawInputWait;
};

}  // namespace pw
