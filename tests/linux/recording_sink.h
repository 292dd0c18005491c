// A key sink that records what it is told, for the keyboard's tests.
#pragma once

#include <utility>
#include <vector>

#include "backends/linux/linux_key_sinks.h"

namespace pw::test {

class RecordingSink : public KeySink {
 public:
  explicit RecordingSink(std::vector<std::pair<unsigned, bool>>& log) : FLog(log) {}
  void Key(unsigned code, bool down) override { FLog.emplace_back(code, down); }

 private:
  std::vector<std::pair<unsigned, bool>>& FLog;
};

}  // namespace pw::test
