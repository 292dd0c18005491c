/*
 * Keeps a table of simulated devices under one mutex and turns changes of their state into reports
 * for a waiting worker. A setter changes the device and calls Report with the mutex held, then
 * rings the clock it got back after letting go. That order matters: a pausing worker holds the
 * clock's lock while its condition takes the driver's mutex, so ringing with the mutex held could
 * deadlock. The worker's side is DoorbellWait, which pauses on the clock and then takes the queued
 * states.
 */
#include "backends/sim/sim_joystick.h"

#include <atomic>
#include <bit>
#include <utility>

#include "backends/sim/sim_clock.h"

namespace pw {

JOYCAPSA SimJoystickDriver::MakeCaps(UINT buttons, UINT axes, UINT maximum) {
  JOYCAPSA caps{};
  caps.wXmax = caps.wYmax = caps.wZmax = caps.wRmax = caps.wUmax = caps.wVmax = maximum;
  caps.wNumButtons = buttons;
  caps.wMaxButtons = 32;
  caps.wNumAxes = axes;
  caps.wMaxAxes = 6;
  constexpr UINT kOptional[4] = {JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
  // With 4 axes this sets the Z and R bits, with 6 all four. Adding 2 to i, not taking 2 from
  // axes, keeps 0 or 1 axes from wrapping the unsigned value.
  for (UINT i = 0; i < 4 && i + 2 < axes; ++i) caps.wCaps |= kOptional[i];
  caps.wPeriodMin = 10;
  caps.wPeriodMax = 1000;
  return caps;
}

// Null for a number of 16 or more, which callers treat as nothing to do or as a failure. The
// pointer leads into the shared table, so use it only with FMutex held.
SimJoystickDriver::Device* SimJoystickDriver::Find(UINT uJoyID) {
  return uJoyID < kDevices ? &FDevices[uJoyID] : nullptr;
}

JOYINFOEX SimJoystickDriver::StateOf(const Device& d) {
  JOYINFOEX state{};
  state.dwSize = sizeof state;
  state.dwXpos = d.axes[0];
  state.dwYpos = d.axes[1];
  state.dwZpos = d.axes[2];
  state.dwRpos = d.axes[3];
  state.dwUpos = d.axes[4];
  state.dwVpos = d.axes[5];
  state.dwButtons = d.buttons;
  // The number of buttons down, not the number of one button: a word of 5 (buttons 1 and 3) gives
  // 2.
  state.dwButtonNumber = static_cast<DWORD>(std::popcount(d.buttons));
  state.dwPOV = d.pov;
  return state;
}

// Call this after the fields are changed, since it copies the state as it is now. The caller must
// ring the returned clock once FMutex is free.
SimClock* SimJoystickDriver::Report(Device& d) {
  // A device that went or stopped answering reports no state: the read tells what it is.
  const bool queued =
      d.queues && d.doorbell != nullptr && d.watcher != nullptr && d.plugged && !d.readsFail;
  // Nothing is flagged or rung yet; DeliverReports does both from the held list.
  if (d.readsAhead) {
    if (queued) d.held.push_back(StateOf(d));
    return nullptr;
  }
  if (d.doorbell != nullptr) d.reported = true;
  if (queued) {
    d.queue.Push(StateOf(d));
    d.newest = StateOf(d);
  }
  return d.doorbell;
}

void SimJoystickDriver::SetReadsAheadOfReports(UINT uJoyID, bool on) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (Device* d = Find(uJoyID)) d->readsAhead = on;
}

void SimJoystickDriver::DeliverReports(UINT uJoyID) {
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    Device* d = Find(uJoyID);
    if (d == nullptr || d->held.empty()) return;
    // Held states go behind those already queued, in the order they were set, so the worker still
    // reads oldest first.
    for (const JOYINFOEX& state : d->held) d->queue.Push(state);
    d->newest = d->held.back();
    d->held.clear();
    if (d->doorbell != nullptr) d->reported = true;
    bell = d->doorbell;
  }
  Ring(bell);
}

void SimJoystickDriver::Ring(SimClock* clock) {
  if (clock != nullptr) clock->Notify();
}

// Runs inside the wait's condition, with the clock's lock held. The flag is cleared by asking, and
// several reports before one wait share it; the queue still makes later waits end at once until
// the worker has emptied it.
bool SimJoystickDriver::TakeReport(UINT uJoyID) {
  std::lock_guard<std::mutex> lock(FMutex);
  Device* d = Find(uJoyID);
  if (d == nullptr) return false;
  // A state still queued is input too: the wait ends at once while one is.
  return std::exchange(d->reported, false) || (d->watcher != nullptr && !d->queue.Empty());
}

void SimJoystickDriver::SetDoorbell(UINT uJoyID, SimClock* clock) {
  SimClock* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      old = d->doorbell;
      d->doorbell = clock;
      // A report made for the old clock does not end the first wait on the new one.
      d->reported = false;
    }
  }
  // A wait on the old doorbell asks again and finds the device without one.
  Ring(old);
}

void SimJoystickDriver::RingDoorbell(UINT uJoyID) {
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) bell = Report(*d);
  }
  Ring(bell);
}

// A worker's wait: the pause of the device's doorbell clock, ended by a report or by Wake.
class SimJoystickDriver::DoorbellWait : public InputWait {
 public:
  explicit DoorbellWait(SimJoystickDriver& owner) : FOwner(owner) {}

  // The doorbell is copied under FMutex and the mutex is let go before the pause, because the
  // condition below takes it again on this same thread.
  Result Wait(UINT uJoyID, DWORD dwMilliseconds) override {
    SimClock* clock = nullptr;
    {
      std::lock_guard<std::mutex> lock(FOwner.FMutex);
      if (const Device* d = FOwner.Find(uJoyID)) clock = d->doorbell;
    }
    if (clock == nullptr) return Result::Unable;
    // Stored before the pause so that Wake can find the clock. A Wake that comes earlier finds
    // null but has set FWoken, which the condition sees when it is first asked.
    FClock.store(clock);
    Result why = Result::Time;
    const bool early = clock->SleepUnless(dwMilliseconds, [&] {
      // Both are taken: a report that came with a wake is Input.
      const bool woken = FWoken.exchange(false);
      if (FOwner.TakeReport(uJoyID)) {
        why = Result::Input;
        return true;
      }
      if (woken) {
        why = Result::Woken;
        return true;
      }
      return false;
    });
    // From here a Wake only sets the flag, which then ends the next wait.
    FClock.store(nullptr);
    // When a release ends the pause, the condition is asked once more and may set why although
    // early is false. The result is still Time, and that report or wake has been used up.
    return early ? why : Result::Time;
  }

  void Wake() override {
    // The flag must be set before the clock is looked up and notified, or the pause could ask
    // again, see no wake and go on waiting.
    FWoken.store(true);
    if (SimClock* clock = FClock.load()) clock->Notify();
  }

  bool CanWait(UINT uJoyID) override {
    std::lock_guard<std::mutex> lock(FOwner.FMutex);
    const Device* d = FOwner.Find(uJoyID);
    return d != nullptr && d->doorbell != nullptr;
  }

  void Watch(UINT uJoyID) override {
    std::lock_guard<std::mutex> lock(FOwner.FMutex);
    WatchLocked(uJoyID);
  }

  // False means that nothing is queued or that watching has only just begun; the caller then has
  // to read the device itself.
  bool TakeState(UINT uJoyID, JOYINFOEX* pji) override {
    std::lock_guard<std::mutex> lock(FOwner.FMutex);
    Device* d = FOwner.Find(uJoyID);
    if (d == nullptr) return false;
    // Another device than the one watched: its states are kept from now on.
    if (d->watcher != this) {
      WatchLocked(uJoyID);
      return false;
    }
    return d->queue.Pop(pji);
  }

  // Answers only once the queue is empty, so that a worker does not jump over states it has yet to
  // take. With reads ahead of reports, a button just pressed shows in joyGetPosEx at once but here
  // only after DeliverReports.
  bool NewestState(UINT uJoyID, JOYINFOEX* pji) override {
    std::lock_guard<std::mutex> lock(FOwner.FMutex);
    const Device* d = FOwner.Find(uJoyID);
    // A device that went is not followed: the read tells what it is.
    if (d == nullptr || !d->queues || d->doorbell == nullptr || d->watcher != this ||
        !d->queue.Empty() || !d->newest || !d->plugged || d->readsFail)
      return false;
    CopyReportedState(*d->newest, pji);
    return true;
  }

  // The devices stop queuing for this wait, but states already queued stay until the next watch
  // clears them. Each call is counted, also one that finds no device watched.
  void Close() override {
    {
      std::lock_guard<std::mutex> lock(FOwner.FMutex);
      for (Device& d : FOwner.FDevices)
        if (d.watcher == this) d.watcher = nullptr;
    }
    FOwner.FWaitCloses.fetch_add(1);
  }

 private:
  // Needs FMutex held. A wait watches one device at a time, so the old one is let go first, and a
  // device watched by another wait is taken over from it.
  void WatchLocked(UINT uJoyID) {
    for (Device& d : FOwner.FDevices)
      if (d.watcher == this) d.watcher = nullptr;
    if (Device* d = FOwner.Find(uJoyID)) {
      d->watcher = this;
      ++d->watches;
      // States from before the watch are dropped, held ones too, and the present state becomes the
      // newest, so NewestState can answer before the first report.
      d->queue.Clear(StateOf(*d));
      d->held.clear();
      d->newest = StateOf(*d);
    }
  }

  SimJoystickDriver& FOwner;
  std::atomic<bool> FWoken{false};
  std::atomic<SimClock*> FClock{nullptr};
};

void SimJoystickDriver::SetQueuesStates(UINT uJoyID, bool on) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (Device* d = Find(uJoyID)) d->queues = on;
}

std::size_t SimJoystickDriver::QueuedStates(UINT uJoyID) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return uJoyID < kDevices ? FDevices[uJoyID].queue.Size() : 0;
}

std::size_t SimJoystickDriver::StatesMerged(UINT uJoyID) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return uJoyID < kDevices ? FDevices[uJoyID].queue.Merged() : 0;
}

unsigned SimJoystickDriver::Watches(UINT uJoyID) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return uJoyID < kDevices ? FDevices[uJoyID].watches : 0;
}

unsigned SimJoystickDriver::WaitCloses() const {
  return FWaitCloses.load();
}

// The wait keeps a reference to this driver, so the driver must outlive every wait it makes.
std::shared_ptr<InputWait> SimJoystickDriver::MakeInputWait() {
  return std::make_shared<DoorbellWait>(*this);
}

MMRESULT SimJoystickDriver::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  std::lock_guard<std::mutex> lock(FMutex);
  Device* d = Find(uJoyID);
  if (d == nullptr || pji == nullptr || pji->dwSize != sizeof(JOYINFOEX)) {
    ++FBadCalls;
    return JOYERR_PARMS;
  }
  // Counted before the device is looked at, so reads of an absent device count too, while calls
  // with bad arguments go to FBadCalls alone.
  ++d->posReads;
  if (!d->plugged || !d->listed || d->readsFail) return JOYERR_UNPLUGGED;
  CopyReportedState(StateOf(*d), pji);
  return JOYERR_NOERROR;
}

MMRESULT SimJoystickDriver::joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) {
  std::lock_guard<std::mutex> lock(FMutex);
  Device* d = Find(uJoyID);
  if (d == nullptr || pjc == nullptr || cbjc != sizeof(JOYCAPSA)) {
    ++FBadCalls;
    return JOYERR_PARMS;
  }
  ++d->capsReads;
  // An absent device gives JOYERR_PARMS here but JOYERR_UNPLUGGED from joyGetPosEx. readsFail is
  // not asked, so capabilities still read.
  if (!d->plugged || !d->listed) return JOYERR_PARMS;
  *pjc = d->caps;
  return JOYERR_NOERROR;
}

// Resets the device to its defaults but carries over what belongs to the test and the worker:
// counters, doorbell, watcher, queue and modes. A new Device field that must survive a replug has
// to be saved and restored here. Held reports are dropped.
void SimJoystickDriver::Plug(UINT uJoyID, const JOYCAPSA& caps) {
  SimClock* bell = nullptr;
  std::unique_lock<std::mutex> lock(FMutex);
  if (Device* d = Find(uJoyID)) {
    const unsigned posReads = d->posReads;
    const unsigned capsReads = d->capsReads;
    SimClock* const doorbell = d->doorbell;
    const bool queues = d->queues;
    const void* const watcher = d->watcher;
    const unsigned watches = d->watches;
    ReportQueue queue = d->queue;
    const bool readsAhead = d->readsAhead;
    *d = Device{};
    d->readsAhead = readsAhead;
    d->queues = queues;
    d->watcher = watcher;
    d->watches = watches;
    d->queue = queue;
    d->plugged = true;
    d->listed = !FListedOnConfigChange;
    d->caps = caps;
    d->posReads = posReads;
    d->capsReads = capsReads;
    d->doorbell = doorbell;
    // Comes last because Report queues a state only for a plugged device with its watcher and
    // doorbell back in place.
    bell = Report(*d);
  }
  lock.unlock();
  Ring(bell);
}

MMRESULT SimJoystickDriver::joyConfigChanged(DWORD /*dwFlags*/) {
  std::lock_guard<std::mutex> lock(FMutex);
  ++FConfigChanges;
  // Makes no report, so a waiting worker is not woken by the device becoming known.
  for (Device& d : FDevices) d.listed = true;
  return JOYERR_NOERROR;
}

void SimJoystickDriver::SetListedOnConfigChange(bool on) {
  std::lock_guard<std::mutex> lock(FMutex);
  FListedOnConfigChange = on;
}

void SimJoystickDriver::Unplug(UINT uJoyID) {
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      // Cleared before Report, so no state is queued but the doorbell can still ring; the worker's
      // next read then finds the device gone.
      d->plugged = false;
      bell = Report(*d);
    }
  }
  Ring(bell);
}

void SimJoystickDriver::SetCaps(UINT uJoyID, const JOYCAPSA& caps) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Capabilities are not part of the reported state, so no wait is ended.
  if (Device* d = Find(uJoyID)) d->caps = caps;
}

void SimJoystickDriver::SetReadsFail(UINT uJoyID, bool fail) {
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      d->readsFail = fail;
      bell = Report(*d);
    }
  }
  Ring(bell);
}

void SimJoystickDriver::SetButtons(UINT uJoyID, DWORD word) {
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      d->buttons = word;
      bell = Report(*d);
    }
  }
  Ring(bell);
}

void SimJoystickDriver::PressButton(UINT uJoyID, int button) {
  // Outside this range the shift below would be undefined.
  if (button < 1 || button > 32) return;
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      // Button 1 is bit 0 and button 32 is bit 31, so button 3 sets the value 4. Pressing a button
      // already down changes nothing but is still a report.
      d->buttons |= DWORD{1} << (button - 1);
      bell = Report(*d);
    }
  }
  Ring(bell);
}

void SimJoystickDriver::ReleaseButton(UINT uJoyID, int button) {
  if (button < 1 || button > 32) return;
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      d->buttons &= ~(DWORD{1} << (button - 1));
      bell = Report(*d);
    }
  }
  Ring(bell);
}

void SimJoystickDriver::SetAxis(UINT uJoyID, int axis, DWORD position) {
  if (axis < 0 || axis >= 6) return;
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      d->axes[static_cast<std::size_t>(axis)] = position;
      bell = Report(*d);
    }
  }
  Ring(bell);
}

void SimJoystickDriver::SetAxes(UINT uJoyID, const std::array<DWORD, 6>& positions) {
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      // All six axes change in one report; six calls of SetAxis would make six, with the
      // half-moved states in between.
      d->axes = positions;
      bell = Report(*d);
    }
  }
  Ring(bell);
}

void SimJoystickDriver::SetPov(UINT uJoyID, DWORD pov) {
  SimClock* bell = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (Device* d = Find(uJoyID)) {
      d->pov = pov;
      bell = Report(*d);
    }
  }
  Ring(bell);
}

unsigned SimJoystickDriver::PosReads(UINT uJoyID) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return uJoyID < kDevices ? FDevices[uJoyID].posReads : 0;
}

unsigned SimJoystickDriver::CapsReads(UINT uJoyID) const {
  std::lock_guard<std::mutex> lock(FMutex);
  return uJoyID < kDevices ? FDevices[uJoyID].capsReads : 0;
}

unsigned SimJoystickDriver::PosReadsTotal() const {
  std::lock_guard<std::mutex> lock(FMutex);
  unsigned n = 0;
  // Summed under a single lock, so the total belongs to one moment even while a worker reads.
  for (const Device& d : FDevices) n += d.posReads;
  return n;
}

unsigned SimJoystickDriver::CapsReadsTotal() const {
  std::lock_guard<std::mutex> lock(FMutex);
  unsigned n = 0;
  for (const Device& d : FDevices) n += d.capsReads;
  return n;
}

unsigned SimJoystickDriver::ConfigChanges() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FConfigChanges;
}

unsigned SimJoystickDriver::BadCalls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FBadCalls;
}

}  // namespace pw
