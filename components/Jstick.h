// TJstick: one joystick of the multimedia joystick interface, its queries, and the polling
// worker TPollThread that turns its state into button, axis and point-of-view events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "components/PollPause.h"
#include "platform/component.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "platform/wintypes.h"

namespace pw {

class InputWait;

using TAxisEvent = std::function<void(
    TObject* Sender, std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t R, std::int32_t U,
    std::int32_t V, float pcX, float pcY, float pcZ, float pcR, float pcU, float pcV)>;
using TButtonEvent = std::function<void(TObject* Sender, std::int32_t ButtonID, bool ButtonDown)>;
using TPovEvent = std::function<void(TObject* Sender, std::int32_t PovValue)>;

// Conditions one axis position: a null zone around the centre (the half-range) and the
// travel outside it stretched back to the full range.
std::int32_t ApplyNullZone(std::int32_t position, std::int32_t half, std::int32_t zone,
                           std::int32_t maximum, std::int32_t minimum);

class TPollThread;

class TJstick : public TComponent {
 public:
  // Uses platform.joysticks, platform.clock and platform.threads.
  TJstick(TComponent* AOwner, const Platform& platform);
  // Stops the worker, if one is still running or finishing, and waits until it has ended.
  ~TJstick() override;

  // Handlers are set while polling is off; the worker calls them on its own thread.
  TAxisEvent OnAxis;
  TButtonEvent OnButton;
  TPovEvent OnPov;

  bool EnablePolling() const;
  // On a held worker, true lets it go on where it was; false ends it.
  void SetEnablePolling(bool value);
  // Switches polling off and waits until every worker has ended: then the queries have the
  // buffers to themselves. A derived class that overrides the events calls it in its
  // destructor, so that no event reaches it half destroyed.
  void StopPolling();
  // Parks the worker after its cycle and waits until it is parked: the queries then have the
  // buffers to themselves, as after StopPolling, and the worker keeps what it has seen (the
  // pads held), which a new worker would take for new presses.
  void HoldPolling();
  std::int32_t JoystickID() const;
  void SetJoystickID(std::int32_t value);  // outside 1..16 becomes 1
  bool MonitorAxis() const;
  void SetMonitorAxis(bool value);
  bool MonitorButtons() const;
  void SetMonitorButtons(bool value);
  bool MonitorPov() const;
  void SetMonitorPov(bool value);
  std::int32_t ThreadIntensity() const;
  void SetThreadIntensity(std::int32_t value);
  TThreadPriority ThreadPriority() const;
  void SetThreadPriority(TThreadPriority value);  // passed at once to a running worker
  // Axis index 0..5 is X, Y, Z, R, U, V.
  std::int32_t NullZone(int axis) const;
  void SetNullZone(int axis, std::int32_t value);  // outside 1..99 becomes 10
  std::int32_t Range(int axis) const;
  void SetRange(int axis, std::int32_t value);
  std::int32_t NullZoneX() const { return NullZone(0); }
  std::int32_t NullZoneY() const { return NullZone(1); }
  std::int32_t NullZoneZ() const { return NullZone(2); }
  std::int32_t NullZoneR() const { return NullZone(3); }
  std::int32_t NullZoneU() const { return NullZone(4); }
  std::int32_t NullZoneV() const { return NullZone(5); }
  void SetNullZoneX(std::int32_t value) { SetNullZone(0, value); }
  void SetNullZoneY(std::int32_t value) { SetNullZone(1, value); }
  void SetNullZoneZ(std::int32_t value) { SetNullZone(2, value); }
  void SetNullZoneR(std::int32_t value) { SetNullZone(3, value); }
  void SetNullZoneU(std::int32_t value) { SetNullZone(4, value); }
  void SetNullZoneV(std::int32_t value) { SetNullZone(5, value); }
  std::int32_t RangeX() const { return Range(0); }
  std::int32_t RangeY() const { return Range(1); }
  std::int32_t RangeZ() const { return Range(2); }
  std::int32_t RangeR() const { return Range(3); }
  std::int32_t RangeU() const { return Range(4); }
  std::int32_t RangeV() const { return Range(5); }
  void SetRangeX(std::int32_t value) { SetRange(0, value); }
  void SetRangeY(std::int32_t value) { SetRange(1, value); }
  void SetRangeZ(std::int32_t value) { SetRange(2, value); }
  void SetRangeR(std::int32_t value) { SetRange(3, value); }
  void SetRangeU(std::int32_t value) { SetRange(4, value); }
  void SetRangeV(std::int32_t value) { SetRange(5, value); }
  bool NormalizeAxis() const;
  void SetNormalizeAxis(bool value);
  bool UseRange() const;
  void SetUseRange(bool value);
  bool UseNullZone() const;
  void SetUseNullZone(bool value);

  // Queries: each is one platform call with device number JoystickID - 1.
  bool IsPresent();
  std::int32_t XMin();
  std::int32_t XMax();
  std::int32_t YMin();
  std::int32_t YMax();
  std::int32_t ZMin();
  std::int32_t ZMax();
  std::int32_t RMin();
  std::int32_t RMax();
  std::int32_t UMin();
  std::int32_t UMax();
  std::int32_t VMin();
  std::int32_t VMax();
  std::int32_t NumButtons();
  std::int32_t NumAxes();
  bool HasZ();
  bool HasR();
  bool HasU();
  bool HasV();

  // The buffers the queries and the worker read into.
  const JOYINFOEX& JoyInfo() const { return FJoyInfo; }
  const JOYCAPSA& JoyCaps() const { return FJoyCaps; }

 protected:
  // The worker fires every event through these, with itself as Sender.
  virtual void DoAxis(TObject* Sender, std::int32_t X, std::int32_t Y, std::int32_t Z,
                      std::int32_t R, std::int32_t U, std::int32_t V, float pcX, float pcY,
                      float pcZ, float pcR, float pcU, float pcV);
  virtual void DoButton(TObject* Sender, std::int32_t ButtonID, bool ButtonDown);
  virtual void DoPov(TObject* Sender, std::int32_t PovValue);

 private:
  friend class TPollThread;
  const JOYCAPSA& ReadCaps();  // one capability read into FJoyCaps
  void TerminateWorker();      // tells FPollThread to stop, ends its pause or hold; unlinks it
  void ReleaseHold();
  // After a write of a setting the worker reads: a pause that waits on the device ends, so
  // that the next cycle reads the new value. On the thread that switches polling.
  void WakeWorker();

  // Members in the order the worker and the queries use them; see Jstick.cpp.
  std::atomic<bool> FEnablePolling{false};
  JOYINFOEX FJoyInfo{};
  JOYCAPSA FJoyCaps{};
  std::atomic<std::int32_t> FJoystickID{1};
  std::atomic<bool> FMonitorAxis{true};
  std::atomic<bool> FMonitorButtons{true};
  std::atomic<bool> FMonitorPov{true};
  std::atomic<std::int32_t> FThreadIntensity{10};
  std::atomic<TThreadPriority> FThreadPriority{TThreadPriority::tpNormal};
  std::atomic<std::int32_t> FNullZone[6] = {10, 10, 10, 10, 10, 10};
  std::atomic<std::int32_t> FRange[6] = {1000, 1000, 1000, 1000, 1000, 1000};
  TPollThread* FPollThread = nullptr;  // not owned: a worker releases itself
  // HoldPolling's request, seen by the worker after each cycle, and the worker's answer.
  std::atomic<bool> FHoldAsked{false};
  std::mutex FHoldMutex;
  std::condition_variable FHoldCond;
  bool FHeld = false;  // under FHoldMutex
  std::shared_ptr<ThreadDone> FLastWorkerDone;
  std::atomic<bool> FNormalizeAxis{true};
  std::atomic<bool> FUseRange{true};
  std::atomic<bool> FUseNullZone{true};
  Platform FPlatform;
};

// The polling worker of one TJstick. Only the component makes one, when its polling is
// switched on; the worker releases itself when it ends.
class TPollThread : public TThread {
 protected:
  // previous: the component's worker before this one, which may still be finishing; this one
  // waits for it on its own thread before it touches the device.
  TPollThread(TJstick* AJstick, std::shared_ptr<ThreadDone> previous);

  void Execute() override;

  // Execute is BeginPolling, then PollCycle until a stop is seen after one. A derived class
  // may drive them by hand on a worker it never starts.
  void BeginPolling();  // empties the pressed set, takes the snapshot, makes the first read
  void PollCycle();     // read, axis, button and point-of-view steps, pause

 private:
  friend class TJstick;

  void AxisStep();
  void ButtonStep();
  void PovStep();
  void Pause();
  void Park();  // while HoldPolling asks it to

  TJstick* const FJstick;
  std::shared_ptr<ThreadDone> FPrevious;
  // Where the platform can, the pause waits on the device and ends at its first input.
  const std::shared_ptr<InputWait> FInputWait;
  // The flood rule's credit; and what the last cycle found, for its pause: whether its read
  // succeeded and whether it fired anything (set before the event, so a handler that raises
  // counts).
  BurstCredit FBurst;
  bool FReadOk = false;
  bool FFired = false;

  // Working state, taken at the start; index 0..5 is X, Y, Z, R, U, V.
  std::int32_t FMax[6] = {};
  std::int32_t FMin[6] = {};
  std::int32_t FHalf[6] = {};
  bool FHasAxis[6] = {true, true, false, false, false, false};
  std::int32_t FLastAxis[6] = {};
  DWORD FLastPov = 0;
  DWORD FPressed = 0;
};

}  // namespace pw
