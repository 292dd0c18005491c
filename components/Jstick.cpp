#include "components/Jstick.h"

#include <algorithm>
#include <bit>
#include <system_error>
#include <utility>

#include "components/PollPause.h"
#include "platform/clock.h"
#include "platform/joystick.h"

namespace pw {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The conditioning is defined with 32-bit products. It is done in 64 bits and cut back to 32,
// which gives the same results wherever the 32-bit products do not overflow and defined
// results (wrapped, never undefined) where the inputs are outside what it is meant for.
std::int64_t WrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

std::int64_t WrapDiv(std::int64_t a, std::int64_t b) {
  if (b == -1) return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a));
  return a / b;
}

std::int32_t Trunc32(std::int64_t v) {
  return static_cast<std::int32_t>(v);
}

constexpr DWORD JOYINFOEX::*kPosition[6] = {&JOYINFOEX::dwXpos, &JOYINFOEX::dwYpos,
                                            &JOYINFOEX::dwZpos, &JOYINFOEX::dwRpos,
                                            &JOYINFOEX::dwUpos, &JOYINFOEX::dwVpos};

bool ValidAxis(int axis) {
  return axis >= 0 && axis < 6;
}

}  // namespace

std::int32_t ApplyNullZone(std::int32_t position, std::int32_t half, std::int32_t zone,
                           std::int32_t maximum, std::int32_t minimum) {
  const std::int64_t p = position;
  const std::int64_t h = half;
  const std::int64_t z = zone;
  if (h - z < p && p < h + z) return half;
  const std::int64_t span = h - z;
  // Only a half-range of 0 gets here with a null-zone setting of 1 to 99: nothing to stretch.
  if (span == 0) return position;
  if (p < h) return Trunc32(WrapDiv(WrapMul(p, h), span));
  const std::int64_t stretched =
      WrapDiv(WrapMul(p - h - z, static_cast<std::int64_t>(maximum) - minimum), span);
  return Trunc32(stretched / 2 + h);
}

// --- TJstick ----------------------------------------------------------------------------------

TJstick::TJstick(TComponent* AOwner, const Platform& platform)
    : TComponent(AOwner), FPlatform(platform) {
  FJoyInfo.dwSize = sizeof(JOYINFOEX);
  FJoyInfo.dwFlags = JOY_RETURNALL;
}

TJstick::~TJstick() {
  StopPolling();
}

void TJstick::TerminateWorker() {
  // Held here: a worker told to stop may end and release itself at once.
  const std::shared_ptr<InputWait> wait = FPollThread->FInputWait;
  FPollThread->Terminate();
  FPollThread = nullptr;
  if (wait) wait->Wake();
  ReleaseHold();
}

void TJstick::ReleaseHold() {
  {
    std::lock_guard lock(FHoldMutex);
    FHoldAsked.store(false, kRelaxed);
  }
  FHoldCond.notify_all();
}

void TJstick::HoldPolling() {
  if (FPollThread == nullptr) return;
  std::unique_lock lock(FHoldMutex);
  FHoldAsked.store(true, kRelaxed);
  WakeWorker();
  FHoldCond.wait(lock, [this] { return FHeld; });
}

void TJstick::WakeWorker() {
  if (FPollThread != nullptr && FPollThread->FInputWait) FPollThread->FInputWait->Wake();
}

void TJstick::StopPolling() {
  if (FPollThread != nullptr) TerminateWorker();
  FEnablePolling.store(false, kRelaxed);
  // Each worker waits for the one before it, so the last one's end is the end of them all.
  if (FLastWorkerDone) FLastWorkerDone->Wait();
}

bool TJstick::EnablePolling() const {
  return FEnablePolling.load(kRelaxed);
}

void TJstick::SetEnablePolling(bool value) {
  if (InState(csDesigning)) {
    // No worker runs at design time, also not one started before the designer took over.
    if (FPollThread != nullptr) TerminateWorker();
    FEnablePolling.store(false, kRelaxed);
    return;
  }
  if (value) {
    if (FPollThread != nullptr) {
      ReleaseHold();
      return;
    }
    auto* worker = new TPollThread(this, FLastWorkerDone);
    worker->SetFreeOnTerminate(true);
    worker->SetPriority(FThreadPriority.load(kRelaxed));
    std::shared_ptr<ThreadDone> done = worker->Done();
    try {
      worker->Start();
    } catch (const std::system_error&) {
      // No thread to be had: polling stays off, as after any other failure to read.
      delete worker;
      return;
    }
    FPollThread = worker;
    FLastWorkerDone = std::move(done);
  } else if (FPollThread != nullptr) {
    TerminateWorker();
  }
  FEnablePolling.store(value, kRelaxed);
}

std::int32_t TJstick::JoystickID() const {
  return FJoystickID.load(kRelaxed);
}

void TJstick::SetJoystickID(std::int32_t value) {
  FJoystickID.store(value < 1 || value > 16 ? 1 : value, kRelaxed);
  WakeWorker();
}

bool TJstick::MonitorAxis() const {
  return FMonitorAxis.load(kRelaxed);
}
void TJstick::SetMonitorAxis(bool value) {
  FMonitorAxis.store(value, kRelaxed);
  WakeWorker();
}
bool TJstick::MonitorButtons() const {
  return FMonitorButtons.load(kRelaxed);
}
void TJstick::SetMonitorButtons(bool value) {
  FMonitorButtons.store(value, kRelaxed);
  WakeWorker();
}
bool TJstick::MonitorPov() const {
  return FMonitorPov.load(kRelaxed);
}
void TJstick::SetMonitorPov(bool value) {
  FMonitorPov.store(value, kRelaxed);
  WakeWorker();
}

std::int32_t TJstick::ThreadIntensity() const {
  return FThreadIntensity.load(kRelaxed);
}
void TJstick::SetThreadIntensity(std::int32_t value) {
  FThreadIntensity.store(value, kRelaxed);
  WakeWorker();
}

TThreadPriority TJstick::ThreadPriority() const {
  return FThreadPriority.load(kRelaxed);
}

void TJstick::SetThreadPriority(TThreadPriority value) {
  FThreadPriority.store(value, kRelaxed);
  // A worker that has not been told to stop is alive: only a stop lets it end.
  if (FPollThread != nullptr) FPollThread->SetPriority(value);
}

std::int32_t TJstick::NullZone(int axis) const {
  return ValidAxis(axis) ? FNullZone[axis].load(kRelaxed) : 0;
}

void TJstick::SetNullZone(int axis, std::int32_t value) {
  if (!ValidAxis(axis)) return;
  FNullZone[axis].store(value < 1 || value > 99 ? 10 : value, kRelaxed);
  WakeWorker();
}

std::int32_t TJstick::Range(int axis) const {
  return ValidAxis(axis) ? FRange[axis].load(kRelaxed) : 0;
}

void TJstick::SetRange(int axis, std::int32_t value) {
  if (!ValidAxis(axis)) return;
  FRange[axis].store(value, kRelaxed);
  WakeWorker();
}

bool TJstick::NormalizeAxis() const {
  return FNormalizeAxis.load(kRelaxed);
}
void TJstick::SetNormalizeAxis(bool value) {
  FNormalizeAxis.store(value, kRelaxed);
  WakeWorker();
}
bool TJstick::UseRange() const {
  return FUseRange.load(kRelaxed);
}
void TJstick::SetUseRange(bool value) {
  FUseRange.store(value, kRelaxed);
  WakeWorker();
}
bool TJstick::UseNullZone() const {
  return FUseNullZone.load(kRelaxed);
}
void TJstick::SetUseNullZone(bool value) {
  FUseNullZone.store(value, kRelaxed);
  WakeWorker();
}

bool TJstick::IsPresent() {
  const auto device = static_cast<UINT>(JoystickID() - 1);
  return FPlatform.joysticks->joyGetPosEx(device, &FJoyInfo) == JOYERR_NOERROR;
}

const JOYCAPSA& TJstick::ReadCaps() {
  // The result code is not looked at: a failed read answers with what the buffer held.
  FPlatform.joysticks->joyGetDevCapsA(static_cast<UINT>(JoystickID() - 1), &FJoyCaps,
                                      sizeof(JOYCAPSA));
  return FJoyCaps;
}

std::int32_t TJstick::XMin() {
  return static_cast<std::int32_t>(ReadCaps().wXmin);
}
std::int32_t TJstick::XMax() {
  return static_cast<std::int32_t>(ReadCaps().wXmax);
}
std::int32_t TJstick::YMin() {
  return static_cast<std::int32_t>(ReadCaps().wYmin);
}
std::int32_t TJstick::YMax() {
  return static_cast<std::int32_t>(ReadCaps().wYmax);
}
std::int32_t TJstick::ZMin() {
  return static_cast<std::int32_t>(ReadCaps().wZmin);
}
std::int32_t TJstick::ZMax() {
  return static_cast<std::int32_t>(ReadCaps().wZmax);
}
std::int32_t TJstick::RMin() {
  return static_cast<std::int32_t>(ReadCaps().wRmin);
}
std::int32_t TJstick::RMax() {
  return static_cast<std::int32_t>(ReadCaps().wRmax);
}
std::int32_t TJstick::UMin() {
  return static_cast<std::int32_t>(ReadCaps().wUmin);
}
std::int32_t TJstick::UMax() {
  return static_cast<std::int32_t>(ReadCaps().wUmax);
}
std::int32_t TJstick::VMin() {
  return static_cast<std::int32_t>(ReadCaps().wVmin);
}
std::int32_t TJstick::VMax() {
  return static_cast<std::int32_t>(ReadCaps().wVmax);
}
std::int32_t TJstick::NumButtons() {
  return static_cast<std::int32_t>(ReadCaps().wNumButtons);
}
std::int32_t TJstick::NumAxes() {
  return static_cast<std::int32_t>(ReadCaps().wNumAxes);
}
bool TJstick::HasZ() {
  return (ReadCaps().wCaps & JOYCAPS_HASZ) != 0;
}
bool TJstick::HasR() {
  return (ReadCaps().wCaps & JOYCAPS_HASR) != 0;
}
bool TJstick::HasU() {
  return (ReadCaps().wCaps & JOYCAPS_HASU) != 0;
}
bool TJstick::HasV() {
  return (ReadCaps().wCaps & JOYCAPS_HASV) != 0;
}

void TJstick::DoAxis(TObject* Sender, std::int32_t X, std::int32_t Y, std::int32_t Z,
                     std::int32_t R, std::int32_t U, std::int32_t V, float pcX, float pcY,
                     float pcZ, float pcR, float pcU, float pcV) {
  if (OnAxis) OnAxis(Sender, X, Y, Z, R, U, V, pcX, pcY, pcZ, pcR, pcU, pcV);
}

void TJstick::DoButton(TObject* Sender, std::int32_t ButtonID, bool ButtonDown) {
  if (OnButton) OnButton(Sender, ButtonID, ButtonDown);
}

void TJstick::DoPov(TObject* Sender, std::int32_t PovValue) {
  if (OnPov) OnPov(Sender, PovValue);
}

// --- TPollThread -------------------------------------------------------------------------------

TPollThread::TPollThread(TJstick* AJstick, std::shared_ptr<ThreadDone> previous)
    : TThread(*AJstick->FPlatform.threads),
      FJstick(AJstick),
      FPrevious(std::move(previous)),
      FInputWait(AJstick->FPlatform.joysticks->MakeInputWait()) {}

void TPollThread::Execute() {
  Clock& clock = *FJstick->FPlatform.clock;
  clock.BeginFinePacing();
  // Two workers never read the device or fire events at the same time.
  if (FPrevious) {
    FPrevious->Wait();
    FPrevious.reset();
  }
  BeginPolling();
  do {
    try {
      PollCycle();
    } catch (...) {
      // A handler that raised loses the rest of its cycle, not the worker: the component
      // keeps its link to a running worker, so it must not end before it is told to.
      Pause();
    }
    if (FJstick->FHoldAsked.load(kRelaxed)) Park();
  } while (!Terminated());
  if (FInputWait) FInputWait->Close();
  clock.EndFinePacing();
}

void TPollThread::Park() {
  TJstick& j = *FJstick;
  std::unique_lock lock(j.FHoldMutex);
  // A worker told to stop before the hold is not the one held: it only ends.
  if (Terminated()) return;
  j.FHeld = true;
  j.FHoldCond.notify_all();
  j.FHoldCond.wait(lock, [&j] { return !j.FHoldAsked.load(kRelaxed); });
  j.FHeld = false;
}

void TPollThread::BeginPolling() {
  TJstick& j = *FJstick;
  FPressed = 0;
  FMax[0] = j.XMax();
  FMax[1] = j.YMax();
  FMax[2] = j.ZMax();
  FMax[3] = j.RMax();
  FMax[4] = j.UMax();
  FMax[5] = j.VMax();
  for (std::int32_t& m : FMax)
    if (m == 0) m = 1;
  FMin[0] = j.XMin();
  FMin[1] = j.YMin();
  FMin[2] = j.ZMin();
  FMin[3] = j.RMin();
  FMin[4] = j.UMin();
  FMin[5] = j.VMin();
  for (int a = 0; a < 6; ++a)
    FHalf[a] = Trunc32((static_cast<std::int64_t>(FMax[a]) - FMin[a]) / 2);
  FHasAxis[2] = j.HasZ();
  FHasAxis[3] = j.HasR();
  FHasAxis[4] = j.HasU();
  FHasAxis[5] = j.HasV();
  FBurst.Reset(j.FPlatform.clock->GetTickCount());
  FReadOk = false;
  FFired = false;

  const auto device = static_cast<UINT>(j.JoystickID() - 1);
  // Every report after the first read is queued, so that none falls between it and the wait.
  if (FInputWait) FInputWait->Watch(device);
  j.FPlatform.joysticks->joyGetPosEx(device, &j.FJoyInfo);
  FLastPov = j.FJoyInfo.dwPOV;
  for (int a = 0; a < 6; ++a) FLastAxis[a] = static_cast<std::int32_t>(j.FJoyInfo.*kPosition[a]);
}

void TPollThread::PollCycle() {
  TJstick& j = *FJstick;
  FFired = false;
  // The oldest state the device reported that no cycle has read, where the wait keeps them;
  // else the newest the wait has seen, or the device's state now.
  const auto device = static_cast<UINT>(j.JoystickID() - 1);
  FReadOk = (FInputWait && (FInputWait->TakeState(device, &j.FJoyInfo) ||
                            FInputWait->NewestState(device, &j.FJoyInfo))) ||
            j.FPlatform.joysticks->joyGetPosEx(device, &j.FJoyInfo) == JOYERR_NOERROR;
  if (j.MonitorAxis()) AxisStep();
  if (j.MonitorButtons()) ButtonStep();
  if (j.MonitorPov()) PovStep();
  Pause();
}

void TPollThread::Pause() {
  Clock& clock = *FJstick->FPlatform.clock;
  const auto device = static_cast<UINT>(FJstick->JoystickID() - 1);
  const PausePlan plan =
      PlanPause({FJstick->ThreadIntensity(), FInputWait != nullptr,
                 FInputWait != nullptr && FInputWait->CanWait(device), FReadOk, FFired});
  if (!plan.wait) {
    clock.Sleep(plan.sleep);
    return;
  }
  if (plan.coarse) clock.EndFinePacing();
  const InputWait::Result result = FInputWait->Wait(device, plan.limit);
  if (plan.coarse) clock.BeginFinePacing();
  switch (result) {
    case InputWait::Result::Unable:
      clock.Sleep(plan.sleep);
      return;
    case InputWait::Result::Input:
      if (Terminated()) return;
      // A hit is read at once; a device that keeps reporting gets one cycle a tick.
      if (FBurst.Take(clock.GetTickCount()) > 0) {
        clock.Sleep(1);
        FBurst.Slept(clock.GetTickCount());
      }
      return;
    case InputWait::Result::Time:
    case InputWait::Result::Woken:
      return;
  }
}

void TPollThread::AxisStep() {
  TJstick& j = *FJstick;
  JOYINFOEX& info = j.FJoyInfo;
  std::int32_t pos[6];
  for (int a = 0; a < 6; ++a) pos[a] = static_cast<std::int32_t>(info.*kPosition[a]);

  if (j.UseNullZone()) {
    for (int a = 0; a < 6; ++a) {
      if (!FHasAxis[a]) continue;
      const std::int32_t zone = Trunc32(WrapMul(FHalf[a], j.FNullZone[a].load(kRelaxed)) / 100);
      pos[a] = ApplyNullZone(pos[a], FHalf[a], zone, FMax[a], FMin[a]);
      info.*kPosition[a] = static_cast<DWORD>(pos[a]);
    }
  }

  bool changed = false;
  for (int a = 0; a < 6; ++a) changed |= pos[a] != FLastAxis[a];
  if (!changed) return;

  const bool useRange = j.UseRange();
  const bool normalize = j.NormalizeAxis();
  float pc[6];
  std::int32_t reported[6];
  for (int a = 0; a < 6; ++a) {
    pc[a] = static_cast<float>(static_cast<double>(WrapMul(pos[a], 100)) /
                               static_cast<double>(FMax[a]));
    std::int64_t v;
    if (useRange) {
      const std::int32_t range = j.FRange[a].load(kRelaxed);
      v = WrapDiv(WrapMul(pos[a], range), FMax[a]);
      if (normalize) v -= range / 2;
    } else {
      v = pos[a];
      if (normalize) v -= FHalf[a];
    }
    reported[a] = Trunc32(v);
  }
  FFired = true;
  j.DoAxis(this, reported[0], reported[1], reported[2], reported[3], reported[4], reported[5],
           pc[0], pc[1], pc[2], pc[3], pc[4], pc[5]);
  for (int a = 0; a < 6; ++a) FLastAxis[a] = static_cast<std::int32_t>(info.*kPosition[a]);
}

void TPollThread::ButtonStep() {
  const DWORD word = FJstick->FJoyInfo.dwButtons;
  // Bit i changes only at step i, so walking the changed bits in ascending order is the
  // scan of all 32.
  DWORD changed = word ^ FPressed;
  while (changed != 0) {
    const int i = std::countr_zero(changed);
    const DWORD bit = DWORD{1} << i;
    changed &= changed - 1;
    const bool down = (word & bit) != 0;
    FPressed ^= bit;
    FFired = true;
    FJstick->DoButton(this, i + 1, down);
  }
}

void TPollThread::PovStep() {
  const DWORD pov = FJstick->FJoyInfo.dwPOV;
  if (pov == FLastPov) return;
  FFired = true;
  FJstick->DoPov(this, static_cast<std::int32_t>(pov));
  FLastPov = pov;
}

}  // namespace pw
