#include "backends/win32/win32_clock.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw {

namespace {

unsigned BeginPeriod(unsigned milliseconds) {
  return ::timeBeginPeriod(milliseconds);
}
unsigned EndPeriod(unsigned milliseconds) {
  return ::timeEndPeriod(milliseconds);
}

// Our own copies: the headers declare them only for Windows 8 and later, and the program
// must start on Windows 7.
constexpr int kProcessPowerThrottling = 4;  // PROCESS_INFORMATION_CLASS
constexpr ULONG kPowerThrottlingCurrentVersion = 1;
constexpr ULONG kPowerThrottlingIgnoreTimerResolution = 0x4;
struct PowerThrottlingState {
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
};
using SetProcessInformationCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

}  // namespace

Win32Clock::Win32Clock() : Win32Clock(&BeginPeriod, &EndPeriod) {}

Win32Clock::Win32Clock(PeriodCall beginPeriod, PeriodCall endPeriod)
    : FBeginPeriod(beginPeriod), FEndPeriod(endPeriod) {}

DWORD Win32Clock::GetTickCount() {
  return ::GetTickCount();
}

void Win32Clock::Sleep(DWORD dwMilliseconds) {
  ::Sleep(dwMilliseconds);
}

void Win32Clock::BeginFinePacing() {
  std::lock_guard lock(FMutex);
  if (FDepth++ == 0) FBeginPeriod(1);
}

void Win32Clock::EndFinePacing() {
  std::lock_guard lock(FMutex);
  if (FDepth == 0) return;
  if (--FDepth == 0) FEndPeriod(1);
}

TimerThrottling OptOutOfTimerResolutionThrottling() {
  HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return TimerThrottling::Unavailable;
  auto call = reinterpret_cast<SetProcessInformationCall>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetProcessInformation")));
  if (call == nullptr) return TimerThrottling::Unavailable;
  // Control the timer-resolution kind, with its state off: never throttle it.
  PowerThrottlingState state{kPowerThrottlingCurrentVersion, kPowerThrottlingIgnoreTimerResolution,
                             0};
  if (!call(::GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state))
    return TimerThrottling::Refused;
  return TimerThrottling::OptedOut;
}

}  // namespace pw
