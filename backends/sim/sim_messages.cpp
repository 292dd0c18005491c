/*
 * Counts each call in total and in a slot for its thread under one mutex, then runs the hook.
 */
#include "backends/sim/sim_messages.h"

namespace pw {

void SimMessagePump::ProcessMessages() {
  {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(FMutex);
    ++FCalls;
    for (PerThread& t : FThreads) {
      // Slots fill from the front and are never freed; a seventeenth thread finds none and adds
      // only to FCalls.
      if (t.thread == std::thread::id{}) t.thread = self;
      if (t.thread == self) {
        ++t.calls;
        break;
      }
    }
  }
  // The lock is released by now, so the hook may call back into the pump.
  if (OnProcess) OnProcess();
}

std::uint64_t SimMessagePump::Calls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FCalls;
}

std::uint64_t SimMessagePump::CallsOn(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(FMutex);
  for (const PerThread& t : FThreads)
    if (t.thread == thread) return t.calls;
  return 0;
}

}  // namespace pw
