// Processing of the calling thread's pending messages.
#pragma once

namespace pw {

class MessagePump {
 public:
  virtual ~MessagePump() = default;
  // Removes and dispatches every message waiting in the calling thread's own queue and
  // returns when it is empty. Safe on any thread: it never touches another thread's queue.
  virtual void ProcessMessages() = 0;
};

}  // namespace pw
