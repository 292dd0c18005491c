#include "backends/win32/win32_threads.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw {

int Win32PriorityOf(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::tpIdle:
      return THREAD_PRIORITY_IDLE;
    case TThreadPriority::tpLowest:
      return THREAD_PRIORITY_LOWEST;
    case TThreadPriority::tpLower:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case TThreadPriority::tpNormal:
      return THREAD_PRIORITY_NORMAL;
    case TThreadPriority::tpHigher:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case TThreadPriority::tpHighest:
      return THREAD_PRIORITY_HIGHEST;
    case TThreadPriority::tpTimeCritical:
      return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

ThreadScheduler::Token Win32ThreadScheduler::CurrentThread() {
  return static_cast<Token>(::GetCurrentThreadId());
}

void Win32ThreadScheduler::SetPriority(Token thread, TThreadPriority priority) {
  HANDLE handle = ::OpenThread(THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(thread));
  if (handle == nullptr) return;  // the thread has ended, or is not ours to change
  ::SetThreadPriority(handle, Win32PriorityOf(priority));
  ::CloseHandle(handle);
}

}  // namespace pw
