// A thread scheduler that names threads with small tokens (1, 2, ...) and records every
// priority it is asked to set, with the thread that asked.
#pragma once

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thread_scheduler.h"

namespace pw {

class SimThreadScheduler : public ThreadScheduler {
 public:
  struct Call {
    Token thread;
    TThreadPriority priority;
    std::thread::id caller;
  };

  Token CurrentThread() override;
  void SetPriority(Token thread, TThreadPriority priority) override;

  // The token a thread was given, if it asked for one.
  std::optional<Token> TokenOf(std::thread::id thread) const;
  // The priority last set for a token, if any was.
  std::optional<TThreadPriority> PriorityOf(Token thread) const;
  std::vector<Call> Calls() const;

 private:
  mutable std::mutex FMutex;
  std::vector<std::thread::id> FThreads;  // token n is FThreads[n - 1]
  std::vector<Call> FCalls;
};

}  // namespace pw
