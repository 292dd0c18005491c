#include "backends/win32/win32_joystick.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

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

}  // namespace pw
