// The multimedia joystick interface: the two calls the joystick component makes, the one that
// has the driver read its device list again, and the polling worker's wait for input where
// the platform can tell when a device reports it.
#pragma once

#include <memory>

#include "platform/wintypes.h"

namespace pw {

// One polling worker's wait for input from the device it reads.
class InputWait {
 public:
  enum class Result {
    Unable,  // this device cannot be waited on: the caller pauses with Sleep instead
    Input,   // the device reported input (or went away)
    Time,    // the time ran out
    Woken,   // Wake was called
  };

  virtual ~InputWait() = default;
  // Waits until device uJoyID (0-based) reports input, dwMilliseconds have passed or Wake is
  // called, whichever comes first; input that came with a Wake is Input. Unable returns at
  // once. INFINITE has no time limit and never gives Time: a wait that cannot tell whether
  // the device reported since the caller's last read (it has only begun to watch it) gives
  // Input at once, so that one more read settles it.
  virtual Result Wait(UINT uJoyID, DWORD dwMilliseconds) = 0;
  // From any thread: ends the wait in progress, or else the next one.
  virtual void Wake() = 0;
  // Whether a wait on device uJoyID would block rather than be Unable (a guess that may be
  // wrong once: the device can go in between).
  virtual bool CanWait(UINT uJoyID) = 0;
  // True where a wait can end before a read shows what ended it (a report that reaches the
  // wait ahead of the driver's own copy of the device): the worker then reads again a
  // millisecond after a report rather than a whole pause later.
  virtual bool AheadOfReads() const { return false; }
  // On the waiting thread, once, as its worker ends: gives back what the wait took of that
  // thread (a window, a registration) while the thread can still do it.
  virtual void Close() {}
};

class JoystickDriver {
 public:
  virtual ~JoystickDriver() = default;
  // Reads device uJoyID (0-based) into *pji; JOYERR_NOERROR when it could be read. A failing
  // read may leave the buffer as it was.
  virtual MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) = 0;
  // Fills *pjc (cbjc bytes, 404) with the ranges, counts and capability bits of the device.
  virtual MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) = 0;
  // Has the driver read its list of devices again (dwFlags 0), so that the queries after it
  // see what was plugged in or pulled out since. A driver that always sees the current
  // devices has nothing to do.
  virtual MMRESULT joyConfigChanged(DWORD /*dwFlags*/) { return JOYERR_NOERROR; }
  // A wait for one worker, made before it runs. Null where the platform cannot tell when a
  // device reports input (winmm): the worker's pause is then a plain Sleep.
  virtual std::shared_ptr<InputWait> MakeInputWait() { return nullptr; }
};

}  // namespace pw
