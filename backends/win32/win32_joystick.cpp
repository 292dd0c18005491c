#include "backends/win32/win32_joystick.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/report_queue.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
// mingw-w64's HID headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include "backends/win32/win32_device_notices.h"
// clang-format on

// The parent of message-only windows; the macro names HWND, which inside the namespace is the
// seam's own type.
static const ::HWND kMessageOnlyParent = HWND_MESSAGE;

// In winmm since Windows 95, but in none of mingw-w64's headers.
extern "C" ::MMRESULT WINAPI joyConfigChanged(::DWORD dwFlags);

namespace pw {

namespace {
// The 16th number, 0-based: winmm's last.
constexpr ::UINT kLastNumber = 15;
}  // namespace

static_assert(sizeof(::JOYINFOEX) == sizeof(pw::JOYINFOEX));
static_assert(offsetof(::JOYINFOEX, dwXpos) == offsetof(pw::JOYINFOEX, dwXpos));
static_assert(offsetof(::JOYINFOEX, dwVpos) == offsetof(pw::JOYINFOEX, dwVpos));
static_assert(offsetof(::JOYINFOEX, dwButtons) == offsetof(pw::JOYINFOEX, dwButtons));
static_assert(offsetof(::JOYINFOEX, dwPOV) == offsetof(pw::JOYINFOEX, dwPOV));
static_assert(offsetof(::JOYINFOEX, dwReserved2) == offsetof(pw::JOYINFOEX, dwReserved2));
static_assert(sizeof(::JOYCAPSA) == sizeof(pw::JOYCAPSA));
static_assert(offsetof(::JOYCAPSA, wXmin) == offsetof(pw::JOYCAPSA, wXmin));
static_assert(offsetof(::JOYCAPSA, wNumButtons) == offsetof(pw::JOYCAPSA, wNumButtons));
static_assert(offsetof(::JOYCAPSA, wRmin) == offsetof(pw::JOYCAPSA, wRmin));
static_assert(offsetof(::JOYCAPSA, wVmax) == offsetof(pw::JOYCAPSA, wVmax));
static_assert(offsetof(::JOYCAPSA, wCaps) == offsetof(pw::JOYCAPSA, wCaps));
static_assert(offsetof(::JOYCAPSA, wNumAxes) == offsetof(pw::JOYCAPSA, wNumAxes));
static_assert(offsetof(::JOYCAPSA, szOEMVxD) == offsetof(pw::JOYCAPSA, szOEMVxD));

namespace {

// The records are copied rather than cast: same layout, but distinct types to the compiler.
MMRESULT WinmmPosition(UINT uJoyID, JOYINFOEX* pji) {
  ::JOYINFOEX native;
  std::memcpy(&native, pji, sizeof native);
  const MMRESULT result = ::joyGetPosEx(uJoyID, &native);
  std::memcpy(pji, &native, sizeof native);
  return result;
}

}  // namespace

MMRESULT Win32JoystickDriver::joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) {
  if (pjc == nullptr) return JOYERR_PARMS;
  // The buffer is one JOYCAPSA whatever size the caller names.
  const UINT size = std::min<UINT>(cbjc, sizeof(::JOYCAPSA));
  ::JOYCAPSA native;
  std::memcpy(&native, pjc, sizeof native);
  const MMRESULT result = ::joyGetDevCapsA(uJoyID, &native, size);
  std::memcpy(pjc, &native, size);
  return result;
}

MMRESULT Win32JoystickDriver::joyConfigChanged(DWORD dwFlags) {
  const MMRESULT result = ::joyConfigChanged(dwFlags);
  // Wine's winmm (where joyConfigChanged does nothing) renews its device list only when a
  // number without a device is read, and keeps a device that went away in its number until
  // then: a kit plugged in again at number 1 read as absent in the discovery after it, since
  // number 1 came before the empty numbers. Reading the last number, which discovery never
  // uses, renews the list first.
  ::JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  ::joyGetPosEx(kLastNumber, &info);
  return result;
}

// --- the raw input of joysticks and game pads -----------------------------------------------

namespace {

constexpr ::USHORT kGenericDesktop = 0x01;
constexpr ::USHORT kJoystickUsage = 0x04;
constexpr ::USHORT kGamePadUsage = 0x05;
constexpr ::USAGE kButtonPage = 0x09;
constexpr ::USAGE kX = 0x30;
constexpr ::USAGE kY = 0x31;
constexpr ::USAGE kZ = 0x32;
constexpr ::USAGE kRx = 0x33;
constexpr ::USAGE kRz = 0x35;
constexpr ::USAGE kHat = 0x39;
// Posted to the driver's window by its destructor.
constexpr ::UINT kStop = WM_APP + 1;
constexpr const char* kClass = "PadwiseJoysticks";

bool UnderWine() {
  const ::HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's winmm scales an axis of 0..255 in two pieces that meet at 127; a plain linear scale
// is off by up to 65.
DWORD WineAxis(::ULONG v) {
  if (v <= 127) return static_cast<DWORD>((v * 32767 + 63) / 127);
  return static_cast<DWORD>(32767 + (v - 127) * 256);
}

struct Range {
  bool present = false;
  ::LONG min = 0;
  ::LONG max = 0;
};

// What the driver knows of one joystick or game pad and how its reports read.
struct Device {
  ::WORD vendor = 0;
  ::WORD product = 0;
  std::vector<unsigned char> preparsed;
  bool parsable = false;
  // The axes map as winmm maps them (Wine's five of 0..255): they come from the report; else
  // from winmm's read, as does the point of view of a device with no hat.
  bool axes = false;
  Range hat;
  ::ULONG maxUsages = 0;
  std::vector<::USAGE> usages;
  bool reported = false;
  std::uint64_t lastReport = 0;  // the reader's count of reports at its last, 0 for none
  JOYINFOEX latest{};
};

enum class Parsed { Ok, OtherReport, Failed };

Parsed Parse(Device& d, const unsigned char* report, ::ULONG size, JOYINFOEX* out) {
  auto* pp = reinterpret_cast<::PHIDP_PREPARSED_DATA>(d.preparsed.data());
  auto* data = reinterpret_cast<::PCHAR>(const_cast<unsigned char*>(report));
  if (d.maxUsages != 0) {
    ::ULONG count = d.maxUsages;
    const ::NTSTATUS status =
        ::HidP_GetUsages(HidP_Input, kButtonPage, 0, d.usages.data(), &count, pp, data, size);
    if (status == HIDP_STATUS_INCOMPATIBLE_REPORT_ID) return Parsed::OtherReport;
    if (status != HIDP_STATUS_SUCCESS) return Parsed::Failed;
    DWORD buttons = 0;
    for (::ULONG i = 0; i < count; ++i)
      if (d.usages[i] >= 1 && d.usages[i] <= 32) buttons |= DWORD{1} << (d.usages[i] - 1);
    out->dwButtons = buttons;
    out->dwButtonNumber = static_cast<DWORD>(std::popcount(buttons));
  }
  const auto value = [&](::USAGE usage, ::ULONG* v) {
    return ::HidP_GetUsageValue(HidP_Input, kGenericDesktop, 0, usage, v, pp, data, size) ==
           HIDP_STATUS_SUCCESS;
  };
  if (d.hat.present) {
    ::ULONG v = 0;
    if (!value(kHat, &v)) return Parsed::Failed;
    const auto h = static_cast<::LONG>(v);
    // Out of its range is the null state: centred.
    out->dwPOV = h < d.hat.min || h > d.hat.max
                     ? JOY_POVCENTERED
                     : static_cast<DWORD>((h - d.hat.min) * 36000 / (d.hat.max - d.hat.min + 1));
  }
  if (d.axes) {
    ::ULONG x = 0, y = 0, z = 0, rx = 0, rz = 0;
    if (!value(kX, &x) || !value(kY, &y) || !value(kZ, &z) || !value(kRx, &rx) || !value(kRz, &rz))
      return Parsed::Failed;
    out->dwXpos = WineAxis(x);
    out->dwYpos = WineAxis(y);
    out->dwZpos = WineAxis(z);
    out->dwRpos = WineAxis(rz);
    out->dwUpos = 0;
    out->dwVpos = WineAxis(rx);
  }
  return Parsed::Ok;
}

// What the report does not give, from winmm's read now; false when winmm cannot read it.
bool FillFromWinmm(UINT uJoyID, bool axes, bool pov, JOYINFOEX* state) {
  if (axes && pov) return true;
  JOYINFOEX now = *state;
  if (WinmmPosition(uJoyID, &now) != JOYERR_NOERROR) return false;
  if (!axes) CopyReportedAxes(now, state);
  if (!pov) state->dwPOV = now.dwPOV;
  return true;
}

// The reader's lock. Under Wine an SRW lock and its condition variable wait and wake on a
// futex, where an event costs a call to the server to set and another to wait on, about a
// millisecond on the test machine's way from a report to the worker.
class SrwLock {
 public:
  void lock() { ::AcquireSRWLockExclusive(&F); }
  void unlock() { ::ReleaseSRWLockExclusive(&F); }
  ::SRWLOCK* Native() { return &F; }

 private:
  ::SRWLOCK F = SRWLOCK_INIT;
};

// One wait's view of the device it watches; guarded by the reader's lock.
struct Watcher {
  // Woken for each state queued, when the device came or went, and by the wait's Wake.
  ::CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT;
  bool woken = false;
  bool watching = false;
  UINT id = 0;
  bool known = false;  // winmm gave the number's vendor and product
  ::WORD vendor = 0;
  ::WORD product = 0;
  ::HANDLE device = nullptr;  // the one parsable device with them, null for none
  bool axes = false;
  bool pov = false;
  bool changed = false;
  bool ambiguous = false;  // several devices have the vendor and product
  ReportQueue queue;
};

}  // namespace

struct Win32JoystickDriver::Reader {
  std::function<void()> onNotice;
  bool wine = UnderWine();
  std::thread thread;
  // Set before the constructor returns, and never again.
  ::HWND window = nullptr;
  bool registered = false;

  SrwLock mutex;
  bool running = false;
  std::map<::HANDLE, Device> devices;
  std::vector<Watcher*> watchers;
  std::uint64_t reports = 0;
  std::function<void(const JOYINFOEX*)> observer;

  // The driver's thread alone.
  win32::RollCall rollCall;
  std::vector<unsigned char> buffer;

  void Run(std::promise<void>* started, bool rawInput);
  void Input(::HRAWINPUT input);
  void Notice(::WPARAM wp, ::LPARAM lp);
  Device* Learn(::HANDLE handle);
  void Match(Watcher& w);
  void Rematch();
  void Watch(Watcher& w, UINT uJoyID);
  static ::LRESULT CALLBACK Proc(::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp);
};

void Win32JoystickDriver::Reader::Run(std::promise<void>* started, bool rawInput) {
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  static const bool classRegistered = [] {
    ::WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Reader::Proc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (classRegistered)
    window = ::CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, kMessageOnlyParent, nullptr,
                               ::GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr) {
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<::LONG_PTR>(this));
    if (rawInput) {
      const ::RAWINPUTDEVICE usages[] = {
          {kGenericDesktop, kJoystickUsage, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
          {kGenericDesktop, kGamePadUsage, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window},
      };
      rollCall.Take();
      registered = ::RegisterRawInputDevices(usages, 2, sizeof usages[0]) != FALSE;
    }
  }
  {
    std::lock_guard lock(mutex);
    running = registered;
    if (registered)
      for (::HANDLE handle : win32::PresentDevices()) Learn(handle);
  }
  started->set_value();
  if (window == nullptr) return;

  ::MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == window && msg.message == kStop) break;
    ::DispatchMessageA(&msg);
  }

  {
    std::lock_guard lock(mutex);
    running = false;
    for (Watcher* w : watchers) {
      w->device = nullptr;
      w->changed = true;
      ::WakeConditionVariable(&w->ready);
    }
  }
  if (registered) {
    // Only while it is still this window's: a later driver's registration stays.
    ::UINT count = 0;
    ::GetRegisteredRawInputDevices(nullptr, &count, sizeof(::RAWINPUTDEVICE));
    std::vector<::RAWINPUTDEVICE> held(count);
    bool ours = false;
    if (count != 0 &&
        ::GetRegisteredRawInputDevices(held.data(), &count, sizeof(::RAWINPUTDEVICE)) != ~::UINT{0})
      for (const ::RAWINPUTDEVICE& d : held)
        if (d.usUsagePage == kGenericDesktop && d.hwndTarget == window) ours = true;
    if (ours) {
      const ::RAWINPUTDEVICE usages[] = {
          {kGenericDesktop, kJoystickUsage, RIDEV_REMOVE, nullptr},
          {kGenericDesktop, kGamePadUsage, RIDEV_REMOVE, nullptr},
      };
      ::RegisterRawInputDevices(usages, 2, sizeof usages[0]);
    }
  }
  ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  ::DestroyWindow(window);
}

// With the lock held. Null for what is no joystick or game pad.
Device* Win32JoystickDriver::Reader::Learn(::HANDLE handle) {
  ::RID_DEVICE_INFO info{};
  info.cbSize = sizeof info;
  ::UINT size = sizeof info;
  if (::GetRawInputDeviceInfoA(handle, RIDI_DEVICEINFO, &info, &size) == ~::UINT{0} ||
      info.dwType != RIM_TYPEHID || info.hid.usUsagePage != kGenericDesktop ||
      (info.hid.usUsage != kJoystickUsage && info.hid.usUsage != kGamePadUsage))
    return nullptr;
  Device& d = devices[handle];
  d = Device{};
  d.vendor = static_cast<::WORD>(info.hid.dwVendorId);
  d.product = static_cast<::WORD>(info.hid.dwProductId);
  ::UINT bytes = 0;
  if (::GetRawInputDeviceInfoA(handle, RIDI_PREPARSEDDATA, nullptr, &bytes) != 0 || bytes == 0)
    return &d;
  d.preparsed.resize(bytes);
  if (::GetRawInputDeviceInfoA(handle, RIDI_PREPARSEDDATA, d.preparsed.data(), &bytes) ==
      ~::UINT{0})
    return &d;
  auto* pp = reinterpret_cast<::PHIDP_PREPARSED_DATA>(d.preparsed.data());
  ::HIDP_CAPS caps{};
  if (::HidP_GetCaps(pp, &caps) != HIDP_STATUS_SUCCESS) return &d;
  d.maxUsages = ::HidP_MaxUsageListLength(HidP_Input, kButtonPage, pp);
  d.usages.resize(std::max<::ULONG>(d.maxUsages, 1));
  ::USHORT valueCount = caps.NumberInputValueCaps;
  std::vector<::HIDP_VALUE_CAPS> values(valueCount);
  if (valueCount != 0 &&
      ::HidP_GetValueCaps(HidP_Input, values.data(), &valueCount, pp) != HIDP_STATUS_SUCCESS)
    return &d;
  values.resize(valueCount);
  std::map<::USAGE, Range> ranges;
  for (const ::HIDP_VALUE_CAPS& v : values) {
    if (v.UsagePage != kGenericDesktop) continue;
    const ::USAGE first = v.IsRange ? v.Range.UsageMin : v.NotRange.Usage;
    const ::USAGE last = v.IsRange ? v.Range.UsageMax : v.NotRange.Usage;
    for (unsigned u = first; u <= last; ++u)
      ranges[static_cast<::USAGE>(u)] = {true, v.LogicalMin, v.LogicalMax};
  }
  const auto byte = [&](::USAGE u) {
    const Range& r = ranges[u];
    return r.present && r.min == 0 && r.max == 255;
  };
  d.axes = wine && byte(kX) && byte(kY) && byte(kZ) && byte(kRx) && byte(kRz);
  const Range hat = ranges[kHat];
  if (hat.present && hat.min >= 0 && hat.max > hat.min) d.hat = hat;
  d.parsable = true;
  return &d;
}

// With the lock held: the device a watcher's number is, by winmm's vendor and product.
void Win32JoystickDriver::Reader::Match(Watcher& w) {
  ::HANDLE found = nullptr;
  int same = 0;
  if (w.watching && w.known && running)
    for (const auto& [handle, d] : devices)
      if (d.vendor == w.vendor && d.product == w.product) {
        ++same;
        // Of several alike (a device that went away can stay listed for a while after its
        // successor came, and a reader that began later never hears that it went), the one
        // matched that has reported stays; else the one that reported last.
        if (!d.parsable) continue;
        if (handle == w.device && d.lastReport != 0) {
          found = handle;
          break;
        }
        if (found == nullptr || d.lastReport > devices[found].lastReport) found = handle;
      }
  w.ambiguous = same > 1;
  if (w.ambiguous && found != nullptr && devices[found].lastReport == 0) found = nullptr;
  w.device = found;
  if (w.device != nullptr) {
    const Device& d = devices[w.device];
    w.axes = d.axes;
    w.pov = d.hat.present;
  }
}

void Win32JoystickDriver::Reader::Rematch() {
  for (Watcher* w : watchers) {
    const ::HANDLE before = w->device;
    Match(*w);
    if (w->device != before) {
      w->changed = true;
      ::WakeConditionVariable(&w->ready);
    }
  }
}

void Win32JoystickDriver::Reader::Watch(Watcher& w, UINT uJoyID) {
  ::JOYCAPSA caps{};
  const bool known = ::joyGetDevCapsA(uJoyID, &caps, sizeof caps) == JOYERR_NOERROR;
  std::lock_guard lock(mutex);
  w.watching = true;
  w.id = uJoyID;
  w.known = known;
  w.vendor = caps.wMid;
  w.product = caps.wPid;
  Match(w);
  const auto d = devices.find(w.device);
  w.queue.Clear(d != devices.end() && d->second.reported ? d->second.latest : JOYINFOEX{});
  w.changed = false;
}

// Read inside the message's handler: the system keeps only the thread's latest report.
void Win32JoystickDriver::Reader::Input(::HRAWINPUT input) {
  {
    std::lock_guard lock(mutex);
    if (observer) observer(nullptr);
  }
  ::UINT size = 0;
  if (::GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(::RAWINPUTHEADER)) != 0 ||
      size < sizeof(::RAWINPUTHEADER))
    return;
  buffer.resize(size);
  if (::GetRawInputData(input, RID_INPUT, buffer.data(), &size, sizeof(::RAWINPUTHEADER)) ==
      ~::UINT{0})
    return;
  const auto* raw = reinterpret_cast<const ::RAWINPUT*>(buffer.data());
  if (raw->header.dwType != RIM_TYPEHID) return;
  const ::HANDLE handle = raw->header.hDevice;
  std::lock_guard lock(mutex);
  auto it = devices.find(handle);
  // A device whose report came before its notice is learnt now, and it may be the one a
  // watcher has to choose among several alike.
  bool rematch = it == devices.end();
  if (rematch) {
    if (Learn(handle) == nullptr) return;
    it = devices.find(handle);
  }
  for (const Watcher* w : watchers) rematch = rematch || (w->ambiguous && w->device != handle);
  Device& d = it->second;
  if (!d.parsable) return;
  const std::size_t each = raw->data.hid.dwSizeHid;
  const std::size_t offset = offsetof(::RAWINPUT, data.hid.bRawData);
  if (offset + each * raw->data.hid.dwCount > buffer.size()) return;
  for (::DWORD i = 0; i < raw->data.hid.dwCount; ++i) {
    JOYINFOEX state = d.latest;
    const Parsed parsed =
        Parse(d, buffer.data() + offset + i * each, static_cast<::ULONG>(each), &state);
    if (parsed == Parsed::OtherReport) continue;
    if (parsed == Parsed::Failed) {
      // From now on winmm's read alone.
      d.parsable = false;
      Rematch();
      return;
    }
    d.latest = state;
    d.reported = true;
    d.lastReport = ++reports;
    if (rematch) Rematch();
    rematch = false;
    if (observer) observer(&state);
    for (Watcher* w : watchers)
      if (w->device == handle) {
        w->queue.Push(state);
        ::WakeConditionVariable(&w->ready);
      }
  }
}

void Win32JoystickDriver::Reader::Notice(::WPARAM wp, ::LPARAM lp) {
  const bool news = rollCall.IsNews(wp, lp);
  const auto handle = reinterpret_cast<::HANDLE>(lp);
  {
    std::lock_guard lock(mutex);
    if (wp == GIDC_ARRIVAL) {
      if (devices.find(handle) == devices.end()) Learn(handle);
    } else {
      devices.erase(handle);
    }
    Rematch();
  }
  if (news && onNotice) onNotice();
}

::LRESULT CALLBACK Win32JoystickDriver::Reader::Proc(::HWND hwnd, ::UINT msg, ::WPARAM wp,
                                                     ::LPARAM lp) {
  auto* self = reinterpret_cast<Reader*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self != nullptr && msg == WM_INPUT) {
    self->Input(reinterpret_cast<::HRAWINPUT>(lp));
  } else if (self != nullptr && msg == WM_INPUT_DEVICE_CHANGE) {
    self->Notice(wp, lp);
    return 0;
  }
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

// --- the wait for input ---------------------------------------------------------------------

class Win32JoystickDriver::RawInputWait : public InputWait {
 public:
  explicit RawInputWait(std::shared_ptr<Reader> reader) : FReader(std::move(reader)) {
    std::lock_guard lock(FReader->mutex);
    FReader->watchers.push_back(&FWatcher);
  }
  ~RawInputWait() override {
    {
      std::lock_guard lock(FReader->mutex);
      std::erase(FReader->watchers, &FWatcher);
    }
  }
  RawInputWait(const RawInputWait&) = delete;
  RawInputWait& operator=(const RawInputWait&) = delete;

  void Watch(UINT uJoyID) override { FReader->Watch(FWatcher, uJoyID); }

  bool TakeState(UINT uJoyID, JOYINFOEX* pji) override {
    if (pji == nullptr) return false;
    if (!Watching(uJoyID)) {
      Watch(uJoyID);
      return false;
    }
    JOYINFOEX state = *pji;
    bool axes = false, pov = false;
    {
      std::lock_guard lock(FReader->mutex);
      if (!FWatcher.queue.Pop(&state)) return false;
      axes = FWatcher.axes;
      pov = FWatcher.pov;
    }
    // What the report does not give is read at the cycle that takes the state.
    FillFromWinmm(uJoyID, axes, pov, &state);
    *pji = state;
    return true;
  }

  Result Wait(UINT uJoyID, DWORD dwMilliseconds) override {
    const bool forever = dwMilliseconds == INFINITE;
    if (!Running()) return Result::Unable;
    if (!Watching(uJoyID)) {
      Watch(uJoyID);
      // Only a read can tell what came before.
      if (forever) return Result::Input;
    }
    if (!CanWait(uJoyID)) return Result::Unable;
    const ::ULONGLONG start = ::GetTickCount64();
    std::lock_guard lock(FReader->mutex);
    for (;;) {
      // A state queued, or the device came or went; a Wake with them is their cycle's too.
      const bool pending = !FWatcher.queue.Empty() || FWatcher.changed;
      if (pending || FWatcher.woken) {
        FWatcher.changed = false;
        FWatcher.woken = false;
        return pending ? Result::Input : Result::Woken;
      }
      DWORD left = INFINITE;
      if (!forever) {
        const ::ULONGLONG elapsed = ::GetTickCount64() - start;
        if (elapsed >= dwMilliseconds) return Result::Time;
        left = static_cast<DWORD>(dwMilliseconds - elapsed);
      }
      if (!::SleepConditionVariableSRW(&FWatcher.ready, FReader->mutex.Native(), left, 0) &&
          ::GetLastError() != ERROR_TIMEOUT)
        return Result::Unable;
    }
  }

  void Wake() override {
    std::lock_guard lock(FReader->mutex);
    FWatcher.woken = true;
    ::WakeConditionVariable(&FWatcher.ready);
  }

  bool CanWait(UINT uJoyID) override {
    std::lock_guard lock(FReader->mutex);
    if (!FReader->running) return false;
    // Not watched yet: a guess, which its first wait settles.
    if (!FWatcher.watching || FWatcher.id != uJoyID) return true;
    return FWatcher.device != nullptr;
  }

 private:
  bool Running() {
    std::lock_guard lock(FReader->mutex);
    return FReader->running;
  }

  bool Watching(UINT uJoyID) {
    std::lock_guard lock(FReader->mutex);
    return FWatcher.watching && FWatcher.id == uJoyID;
  }

  const std::shared_ptr<Reader> FReader;
  Watcher FWatcher;
};

// --- the driver -----------------------------------------------------------------------------

Win32JoystickDriver::Win32JoystickDriver(std::function<void()> onDeviceNotice, bool rawInput)
    : F(std::make_shared<Reader>()) {
  F->onNotice = std::move(onDeviceNotice);
  std::promise<void> started;
  F->thread = std::thread(&Reader::Run, F.get(), &started, rawInput);
  started.get_future().wait();
}

Win32JoystickDriver::~Win32JoystickDriver() {
  // A full queue drains within moments; a window gone took its thread with it.
  for (int tries = 0; F->window != nullptr && tries < 1000 && ::IsWindow(F->window) &&
                      !::PostMessageA(F->window, kStop, 0, 0);
       ++tries)
    ::Sleep(1);
  F->thread.join();
}

MMRESULT Win32JoystickDriver::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  if (pji == nullptr) return JOYERR_PARMS;
  JOYINFOEX state = *pji;
  bool axes = false, pov = false, latest = false;
  {
    std::lock_guard lock(F->mutex);
    for (const Watcher* w : F->watchers) {
      if (!w->watching || w->id != uJoyID || w->device == nullptr) continue;
      const Device& d = F->devices[w->device];
      if (!d.reported) continue;
      CopyReportedState(d.latest, &state);
      axes = w->axes;
      pov = w->pov;
      latest = true;
      break;
    }
  }
  if (!latest) return WinmmPosition(uJoyID, pji);
  if (!FillFromWinmm(uJoyID, axes, pov, &state)) return WinmmPosition(uJoyID, pji);
  *pji = state;
  return JOYERR_NOERROR;
}

void Win32JoystickDriver::ObserveReports(std::function<void(const JOYINFOEX*)> observer) {
  std::lock_guard lock(F->mutex);
  F->observer = std::move(observer);
}

std::shared_ptr<InputWait> Win32JoystickDriver::MakeInputWait() {
  return std::make_shared<RawInputWait>(F);
}

Win32JoystickDriver::ReportShape Win32JoystickDriver::ShapeOf(UINT uJoyID) const {
  std::lock_guard lock(F->mutex);
  for (const Watcher* w : F->watchers)
    if (w->watching && w->id == uJoyID && w->device != nullptr) return {true, w->axes, w->pov};
  return {};
}

bool Win32JoystickDriver::ReadsRawInput() const {
  return F->registered;
}

HWND Win32JoystickDriver::RawInputWindow() const {
  return win32::FromNative(F->window);
}

}  // namespace pw
