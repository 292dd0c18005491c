// A virtual set of joysticks: devices plugged at chosen numbers, with the capabilities a test
// gives them, state a test sets while a worker reads it, and counts of every call.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/joystick.h"
#include "platform/report_queue.h"
#include "platform/wintypes.h"

namespace pw {

class SimClock;

class SimJoystickDriver : public JoystickDriver {
 public:
  // Device numbers are the platform's: 0 to 15, the joystick number minus 1.
  static constexpr UINT kDevices = 16;

  // Capabilities of a device with axes from 0 to maximum; wCaps has the Z, R, U and V bits
  // for as many of those axes as the device has beyond X and Y.
  static JOYCAPSA MakeCaps(UINT buttons, UINT axes, UINT maximum = 65535);
  // The drum kit: 16 buttons and 6 axes.
  static JOYCAPSA KitCaps() { return MakeCaps(16, 6); }

  MMRESULT joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) override;
  MMRESULT joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) override;
  // Counted; lists what is plugged in (see SetListedOnConfigChange).
  MMRESULT joyConfigChanged(DWORD dwFlags) override;
  // Waits only on a device with a doorbell; on any other it is Unable.
  std::shared_ptr<InputWait> MakeInputWait() override;

  // A doorbell on device uJoyID: a worker's pause on it is a pause of `clock` (SleepUnless)
  // that the device's next report ends early; one without a time-out parks until then.
  // Every call that sets the device's state is a report (Plug, Unplug and SetReadsFail too),
  // RingDoorbell is one that changes nothing, and a report is taken by the wait that sees
  // it. Null takes the doorbell away.
  void SetDoorbell(UINT uJoyID, SimClock* clock);
  void RingDoorbell(UINT uJoyID);
  // As a device whose reports the platform tells apart (an input node, raw input): on, every
  // state the device takes while a wait watches it (each call that sets its state) is queued
  // for that wait's worker, which reads them oldest first (InputWait::TakeState), a bounded
  // ReportQueue. Off (the default), a worker reads only the state of the moment.
  void SetQueuesStates(UINT uJoyID, bool on);
  // States queued for device uJoyID that no worker has taken yet, and how many of them the
  // bound merged away since the device was last watched.
  std::size_t QueuedStates(UINT uJoyID) const;
  std::size_t StatesMerged(UINT uJoyID) const;
  // As a platform whose own read runs ahead of the reports the wait sees (SDL reads its copy
  // of the node before the wait reads its own): on, each state a call sets is read at once,
  // but its report (the queued state and the doorbell) waits for DeliverReports. The wait's
  // newest state is that of the newest report delivered.
  void SetReadsAheadOfReports(UINT uJoyID, bool on);
  void DeliverReports(UINT uJoyID);
  // How many times a wait began to watch device uJoyID.
  unsigned Watches(UINT uJoyID) const;
  // How many waits were closed by their worker.
  unsigned WaitCloses() const;

  // A plugged device answers both reads; its axes start at 32767, its buttons up and its
  // point of view centred. An absent one fails both and leaves the buffers untouched.
  void Plug(UINT uJoyID, const JOYCAPSA& caps);
  // As winmm on Windows keeps the list it read: on, a device plugged in stays unknown to both
  // reads until the next joyConfigChanged. Off (the default), it is known at once.
  void SetListedOnConfigChange(bool on);
  void Unplug(UINT uJoyID);
  void SetCaps(UINT uJoyID, const JOYCAPSA& caps);
  // A plugged device that stops answering position reads (pulled out): they fail with
  // JOYERR_UNPLUGGED and leave the buffer as it was; its capabilities still read.
  void SetReadsFail(UINT uJoyID, bool fail);

  void SetButtons(UINT uJoyID, DWORD word);
  void PressButton(UINT uJoyID, int button);  // button 1..32
  void ReleaseButton(UINT uJoyID, int button);
  void SetAxis(UINT uJoyID, int axis, DWORD position);  // axis 0..5: X, Y, Z, R, U, V
  void SetAxes(UINT uJoyID, const std::array<DWORD, 6>& positions);
  void SetPov(UINT uJoyID, DWORD pov);

  unsigned PosReads(UINT uJoyID) const;
  unsigned CapsReads(UINT uJoyID) const;
  unsigned PosReadsTotal() const;
  unsigned CapsReadsTotal() const;
  unsigned ConfigChanges() const;
  // Calls with a device number of 16 or more, a wrong dwSize or a wrong cbjc.
  unsigned BadCalls() const;

 private:
  struct Device {
    bool plugged = false;
    bool listed = true;  // known to the reads (SetListedOnConfigChange)
    bool readsFail = false;
    JOYCAPSA caps{};
    std::array<DWORD, 6> axes{32767, 32767, 32767, 32767, 32767, 32767};
    DWORD buttons = 0;
    DWORD pov = JOY_POVCENTERED;
    unsigned posReads = 0;
    unsigned capsReads = 0;
    SimClock* doorbell = nullptr;
    bool reported = false;          // a report that no wait has taken yet
    bool queues = false;            // SetQueuesStates
    const void* watcher = nullptr;  // the wait whose worker the states are queued for
    unsigned watches = 0;
    ReportQueue queue;
    bool readsAhead = false;          // SetReadsAheadOfReports
    std::vector<JOYINFOEX> held;      // reports not delivered yet
    std::optional<JOYINFOEX> newest;  // the newest state reported to the watching wait
  };

  class DoorbellWait;

  Device* Find(UINT uJoyID);
  // Called with FMutex held, by every state change: the doorbell's clock to notify, if any.
  SimClock* Report(Device& d);
  void Ring(SimClock* clock);
  bool TakeReport(UINT uJoyID);
  static JOYINFOEX StateOf(const Device& d);

  mutable std::mutex FMutex;
  std::array<Device, kDevices> FDevices{};
  unsigned FBadCalls = 0;
  unsigned FConfigChanges = 0;
  bool FListedOnConfigChange = false;
  std::atomic<unsigned> FWaitCloses{0};
};

}  // namespace pw
