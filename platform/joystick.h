// The multimedia joystick interface: the two calls the joystick component makes, the one that
// has the driver read its device list again, and the polling worker's wait for input where
// the platform can tell when a device reports it.
#pragma once

#include <memory>

#include "platform/wintypes.h"

namespace pw {

// One polling worker's wait for input from the device it reads. Where the platform can tell
// the device's reports apart (an input node's frames, raw-input reports), the wait keeps each
// state the device reported since it began to watch it, in order (ReportQueue), and the worker
// reads the oldest of them rather than the device's current state: a hit shorter than a cycle
// is still a state with the button down and a later one with it up.
class InputWait {
 public:
  enum class Result {
    Unable,  // this device cannot be waited on: the caller pauses with Sleep instead
    Input,   // the device reported input (or went away), or a state is queued
    Time,    // the time ran out
    Woken,   // Wake was called
  };

  virtual ~InputWait() = default;
  // Begins to keep device uJoyID's (0-based) reported states, from now on, and forgets those
  // of any other: the worker calls it just before its first read, so that every report after
  // that read is queued. TakeState and Wait for another device watch that one instead.
  virtual void Watch(UINT /*uJoyID*/) {}
  // Moves the oldest queued state of device uJoyID into *pji: the six positions, the button
  // word, the count of buttons down and the point of view, as a position read fills them.
  // False, with *pji untouched, when none is queued. Never blocks.
  virtual bool TakeState(UINT /*uJoyID*/, JOYINFOEX* /*pji*/) { return false; }
  // With nothing queued: the state of the device's newest report, where the wait has followed
  // every report since Watch, in the same fields. The worker reads it rather than the
  // platform's own state, which can be newer than the queue and would fire a press before
  // the states that lead to it. False, with *pji untouched, elsewhere: the caller then reads
  // the device's current state.
  virtual bool NewestState(UINT /*uJoyID*/, JOYINFOEX* /*pji*/) { return false; }
  // Waits until device uJoyID reports input, dwMilliseconds have passed or Wake is called,
  // whichever comes first; input that came with a Wake is Input, and so is a state queued
  // already (at once). Unable returns at once. INFINITE has no time limit and never gives
  // Time: a wait that cannot tell whether the device reported since the caller's last read
  // (it has only begun to watch it) gives Input at once, so that one more read settles it.
  virtual Result Wait(UINT uJoyID, DWORD dwMilliseconds) = 0;
  // From any thread: ends the wait in progress, or else the next one.
  virtual void Wake() = 0;
  // Whether a wait on device uJoyID would block rather than be Unable (a guess that may be
  // wrong once: the device can go in between).
  virtual bool CanWait(UINT uJoyID) = 0;
  // On the waiting thread, once, as its worker ends: gives back what the wait took of that
  // thread while the thread can still do it.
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
