// The calling thread's own message queue.
#pragma once

#include "platform/messages.h"

namespace pw {

class Win32MessagePump : public MessagePump {
 public:
  // A quit request found on the way is put back, so that the loop that waits for it still
  // ends.
  void ProcessMessages() override;
};

}  // namespace pw
