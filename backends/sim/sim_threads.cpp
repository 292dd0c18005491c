/*
 * Gives each thread a token from its place in a list and logs priority requests without applying
 * them to real threads. One mutex guards both lists.
 */
#include "backends/sim/sim_threads.h"

namespace pw {

ThreadScheduler::Token SimThreadScheduler::CurrentThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(FMutex);
  for (std::size_t i = 0; i < FThreads.size(); ++i)
    if (FThreads[i] == self) return i + 1;
  // The list only grows, so tokens stay valid: the third new thread is stored at index 2 and gets
  // 3.
  FThreads.push_back(self);
  return FThreads.size();
}

void SimThreadScheduler::SetPriority(Token thread, TThreadPriority priority) {
  std::lock_guard<std::mutex> lock(FMutex);
  // The token is not checked against FThreads; any value is logged.
  FCalls.push_back({thread, priority, std::this_thread::get_id()});
}

std::optional<ThreadScheduler::Token> SimThreadScheduler::TokenOf(std::thread::id thread) const {
  std::lock_guard<std::mutex> lock(FMutex);
  for (std::size_t i = 0; i < FThreads.size(); ++i)
    if (FThreads[i] == thread) return i + 1;
  return std::nullopt;
}

std::optional<TThreadPriority> SimThreadScheduler::PriorityOf(Token thread) const {
  std::lock_guard<std::mutex> lock(FMutex);
  // Searches from the newest call back, so the latest request for a token wins.
  for (auto it = FCalls.rbegin(); it != FCalls.rend(); ++it)
    if (it->thread == thread) return it->priority;
  return std::nullopt;
}

std::vector<SimThreadScheduler::Call> SimThreadScheduler::Calls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FCalls;
}

}  // namespace pw
