// A message pump with no messages: it counts the calls, per calling thread, and runs a test's
// hook on each (a test uses it to let time pass while Delay polls).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/messages.h"

namespace pw {

class SimMessagePump : public MessagePump {
 public:
  // Set before the code under test runs; called on the calling thread, without a lock held.
  std::function<void()> OnProcess;

  void ProcessMessages() override;

  std::uint64_t Calls() const;
  std::uint64_t CallsOn(std::thread::id thread) const;

 private:
  struct PerThread {
    std::thread::id thread;
    std::uint64_t calls = 0;
  };
  // Fixed, so that counting never allocates on the thread it counts.
  static constexpr std::size_t kThreads = 16;

  mutable std::mutex FMutex;
  std::array<PerThread, kThreads> FThreads{};
  std::uint64_t FCalls = 0;
};

}  // namespace pw
