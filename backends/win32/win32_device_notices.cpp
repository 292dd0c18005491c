// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include <dbt.h>
// clang-format on
#include <algorithm>
#include <mutex>
#include <vector>

#include "backends/win32/win32_device_notices.h"

namespace pw::win32 {

namespace {

constexpr ::USHORT kGenericDesktop = 0x01;
constexpr ::USHORT kJoystick = 0x04;
constexpr ::USHORT kGamePad = 0x05;

std::mutex gMutex;
::HWND gForm = nullptr;
// The devices there when the registration was last made: its arrival notices of these are
// the system's roll call, not news.
std::vector<::HANDLE> gPresent;

std::vector<::HANDLE> PresentDevices() {
  std::vector<::RAWINPUTDEVICELIST> list;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ::UINT count = 0;
    if (::GetRawInputDeviceList(nullptr, &count, sizeof(::RAWINPUTDEVICELIST)) != 0) break;
    list.resize(count + 4);  // room for one that arrives in between
    ::UINT size = static_cast<::UINT>(list.size());
    const ::UINT got = ::GetRawInputDeviceList(list.data(), &size, sizeof(::RAWINPUTDEVICELIST));
    if (got != static_cast<::UINT>(-1)) {
      list.resize(got);
      break;
    }
    list.clear();
  }
  std::vector<::HANDLE> handles;
  for (const ::RAWINPUTDEVICELIST& d : list) handles.push_back(d.hDevice);
  return handles;
}

bool Register(::DWORD flags, ::HWND target) {
  const ::RAWINPUTDEVICE usages[] = {
      {kGenericDesktop, kJoystick, flags, target},
      {kGenericDesktop, kGamePad, flags, target},
  };
  // The roll call is taken before the registration, so that a device that comes in between
  // is news.
  std::vector<::HANDLE> present = PresentDevices();
  {
    std::lock_guard lock(gMutex);
    gPresent = std::move(present);
  }
  return ::RegisterRawInputDevices(usages, 2, sizeof usages[0]) != FALSE;
}

::UINT ForwardedNotice() {
  static const ::UINT message = ::RegisterWindowMessageA("PadwiseDeviceNotice");
  return message;
}

}  // namespace

bool WatchDeviceNotices(::HWND target) {
  {
    std::lock_guard lock(gMutex);
    gForm = target;
  }
  return Register(RIDEV_DEVNOTIFY, target);
}

void EndDeviceNotices() {
  {
    std::lock_guard lock(gMutex);
    gForm = nullptr;
  }
  Register(RIDEV_REMOVE, nullptr);
}

bool TakeDeviceNotices(::HWND worker) {
  return Register(RIDEV_DEVNOTIFY | RIDEV_INPUTSINK, worker);
}

void ReturnDeviceNotices() {
  ::HWND form = nullptr;
  {
    std::lock_guard lock(gMutex);
    form = gForm;
  }
  if (form != nullptr)
    Register(RIDEV_DEVNOTIFY, form);
  else
    Register(RIDEV_REMOVE, nullptr);
}

void ForwardDeviceNotice(::WPARAM wp, ::LPARAM lp) {
  ::HWND form = nullptr;
  {
    std::lock_guard lock(gMutex);
    form = gForm;
  }
  if (form != nullptr) ::PostMessageA(form, ForwardedNotice(), wp, lp);
}

bool IsDeviceNotice(::UINT msg, ::WPARAM wp, ::LPARAM lp) {
  // Already sorted by the worker that passed it on.
  if (msg == ForwardedNotice()) return true;
  if (msg == WM_INPUT_DEVICE_CHANGE) {
    const auto device = reinterpret_cast<::HANDLE>(lp);
    std::lock_guard lock(gMutex);
    const auto known = std::find(gPresent.begin(), gPresent.end(), device);
    if (known == gPresent.end()) return true;
    // A device that goes is news, and if its handle comes back it is another device.
    if (wp != GIDC_ARRIVAL) {
      gPresent.erase(known);
      return true;
    }
    return false;
  }
  // Wine sends the last two now and then, in place of or beside the first.
  return msg == WM_DEVICECHANGE &&
         (wp == DBT_DEVNODES_CHANGED || wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE);
}

}  // namespace pw::win32
