#include "backends/win32/win32_joystick.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include "backends/win32/win32_device_notices.h"
// clang-format on
#include "backends/win32/win32_report_filter.h"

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

// The records are copied rather than cast: same layout, but distinct types to the compiler.
MMRESULT Win32JoystickDriver::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  if (pji == nullptr) return JOYERR_PARMS;
  ::JOYINFOEX native;
  std::memcpy(&native, pji, sizeof native);
  const MMRESULT result = ::joyGetPosEx(uJoyID, &native);
  std::memcpy(pji, &native, sizeof native);
  return result;
}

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

// --- the wait for input ---------------------------------------------------------------------

class Win32JoystickDriver::RawInputWait : public InputWait {
 public:
  RawInputWait() : FWake(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~RawInputWait() override {
    // A worker that ended without Close: its thread took the window with it.
    if (FRegistered) win32::ReturnDeviceNotices();
    if (FWake != nullptr) ::CloseHandle(FWake);
  }
  RawInputWait(const RawInputWait&) = delete;
  RawInputWait& operator=(const RawInputWait&) = delete;

  bool CanWait(UINT /*uJoyID*/) override { return FWake != nullptr && !FRefused; }

  Result Wait(UINT uJoyID, DWORD dwMilliseconds) override {
    if (!CanWait(uJoyID)) return Result::Unable;
    bool fresh = false;
    if (FWindow == nullptr) {
      if (!Open()) return Result::Unable;
      fresh = true;
    }
    if (uJoyID != FDevice) {
      Identify(uJoyID);
      fresh = true;
    }
    // Reports before the registration went elsewhere: only a read can tell what they were.
    const bool forever = dwMilliseconds == INFINITE;
    if (fresh && forever) return Result::Input;

    ::LARGE_INTEGER frequency{}, start{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    for (;;) {
      DWORD left = INFINITE;
      if (!forever) {
        ::LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        const auto elapsed =
            static_cast<DWORD>((now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
        left = elapsed >= dwMilliseconds ? 0 : dwMilliseconds - elapsed;
      }
      const DWORD why = ::MsgWaitForMultipleObjectsEx(
          1, &FWake, left, QS_RAWINPUT | QS_POSTMESSAGE | QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
      if (why == WAIT_FAILED) return Result::Unable;
      FInput = false;
      ::MSG msg;
      while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
      if (FInput) return Result::Input;
      if (why == WAIT_OBJECT_0) return Result::Woken;
      if (why == WAIT_TIMEOUT) return Result::Time;
      // Another device's report, or a message of no concern: the wait goes on.
    }
  }

  void Wake() override {
    if (FWake != nullptr) ::SetEvent(FWake);
  }

  void Close() override {
    if (FRegistered) win32::ReturnDeviceNotices();
    FRegistered = false;
    if (FWindow != nullptr) ::DestroyWindow(FWindow);
    FWindow = nullptr;
  }

 private:
  static constexpr const char* kClass = "PadwiseInputWait";

  bool Open() {
    static const bool registered = [] {
      ::WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &RawInputWait::Proc;
      wc.hInstance = ::GetModuleHandleA(nullptr);
      wc.lpszClassName = kClass;
      return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (registered)
      FWindow = ::CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, kMessageOnlyParent, nullptr,
                                  ::GetModuleHandleA(nullptr), nullptr);
    if (FWindow != nullptr) {
      ::SetWindowLongPtrA(FWindow, GWLP_USERDATA, reinterpret_cast<::LONG_PTR>(this));
      FRegistered = win32::TakeDeviceNotices(FWindow);
    }
    if (!FRegistered) {
      if (FWindow != nullptr) ::DestroyWindow(FWindow);
      FWindow = nullptr;
      FRefused = true;
      return false;
    }
    return true;
  }

  // Which reports end the wait: those of devices with the vendor and product winmm gives the
  // number, or, where it gives none that a device here has, every joystick's and pad's.
  void Identify(UINT uJoyID) {
    FDevice = uJoyID;
    FDevices.clear();
    FAny = true;
    ::JOYCAPSA caps{};
    if (::joyGetDevCapsA(uJoyID, &caps, sizeof caps) != JOYERR_NOERROR) return;
    FVendor = caps.wMid;
    FProduct = caps.wPid;
    ::UINT count = 0;
    if (::GetRawInputDeviceList(nullptr, &count, sizeof(::RAWINPUTDEVICELIST)) != 0) return;
    std::vector<::RAWINPUTDEVICELIST> list(count);
    count = ::GetRawInputDeviceList(list.data(), &count, sizeof(::RAWINPUTDEVICELIST));
    if (count == static_cast<::UINT>(-1)) return;
    list.resize(count);
    bool found = false;
    for (const ::RAWINPUTDEVICELIST& d : list)
      if (d.dwType == RIM_TYPEHID && Matches(d.hDevice)) found = true;
    FAny = !found;
  }

  bool Matches(::HANDLE device) {
    const auto known = FDevices.find(device);
    if (known != FDevices.end()) return known->second;
    ::RID_DEVICE_INFO info{};
    info.cbSize = sizeof info;
    ::UINT size = sizeof info;
    const bool same = ::GetRawInputDeviceInfoA(device, RIDI_DEVICEINFO, &info, &size) !=
                          static_cast<::UINT>(-1) &&
                      info.dwType == RIM_TYPEHID && info.hid.dwVendorId == FVendor &&
                      info.hid.dwProductId == FProduct;
    FDevices.emplace(device, same);
    return same;
  }

  // A report of the device waited on that says something new ends the wait.
  void Report(::HRAWINPUT input) {
    ::UINT size = 0;
    if (::GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(::RAWINPUTHEADER)) != 0 ||
        size < sizeof(::RAWINPUTHEADER))
      return;
    FBuffer.resize(size);
    if (::GetRawInputData(input, RID_INPUT, FBuffer.data(), &size, sizeof(::RAWINPUTHEADER)) ==
        static_cast<::UINT>(-1))
      return;
    const auto* raw = reinterpret_cast<const ::RAWINPUT*>(FBuffer.data());
    if (!FAny && !Matches(raw->header.hDevice)) return;
    if (raw->header.dwType != RIM_TYPEHID) {
      FInput = true;
      return;
    }
    const std::size_t bytes =
        static_cast<std::size_t>(raw->data.hid.dwSizeHid) * raw->data.hid.dwCount;
    const std::size_t offset = offsetof(::RAWINPUT, data.hid.bRawData);
    if (offset + bytes > FBuffer.size()) {
      FInput = true;
      return;
    }
    if (FReports.Changed(raw->header.hDevice, FBuffer.data() + offset, bytes)) FInput = true;
  }

  static ::LRESULT CALLBACK Proc(::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp) {
    auto* self = reinterpret_cast<RawInputWait*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self != nullptr && msg == WM_INPUT) {
      self->Report(reinterpret_cast<::HRAWINPUT>(lp));
    } else if (self != nullptr && msg == WM_INPUT_DEVICE_CHANGE) {
      if (win32::IsDeviceNotice(msg, wp, lp)) {
        // A device came or went: the next read tells whether it was this one.
        self->FInput = true;
        self->FDevices.clear();
        self->FReports.Forget();
        win32::ForwardDeviceNotice(wp, lp);
      }
      return 0;
    }
    return ::DefWindowProcA(hwnd, msg, wp, lp);
  }

  const ::HANDLE FWake;
  ::HWND FWindow = nullptr;
  bool FRegistered = false;
  bool FRefused = false;
  bool FInput = false;
  UINT FDevice = kLastNumber + 1;
  bool FAny = true;
  ::WORD FVendor = 0;
  ::WORD FProduct = 0;
  std::map<::HANDLE, bool> FDevices;
  win32::ReportFilter FReports;
  std::vector<unsigned char> FBuffer;
};

std::shared_ptr<InputWait> Win32JoystickDriver::MakeInputWait() {
  return std::make_shared<RawInputWait>();
}

}  // namespace pw
