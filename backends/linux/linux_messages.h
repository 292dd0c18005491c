// Message processing for threads without a message queue, such as the polling worker.
#pragma once

#include "platform/messages.h"

namespace pw {

class WorkerMessagePump : public MessagePump {
 public:
  // Such a thread has nothing waiting, ever.
  void ProcessMessages() override {}
};

}  // namespace pw
