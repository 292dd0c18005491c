/*
 * Sends non-empty messages to a sink or stderr, with a variant that filters repeats by exact text
 * before passing them on.
 */
#include "platform/problem_report.h"

#include <cstdio>

namespace pw {

void ProblemReport::operator()(const std::string& message) const {
  if (message.empty()) return;
  if (FSink)
    FSink(message);
  else
    ToStderr(message);
}

void ProblemReport::ToStderr(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

bool ProblemReportOnce::operator()(const std::string& message) {
  if (message.empty()) return false;
  {
    std::lock_guard lock(FMutex);
    // Insert tests and records in one locked step, so threads racing with the same text report it
    // once.
    if (!FSaid.insert(message).second) return false;
  }
  // Outside the lock: the sink may take its own.
  FReport(message);
  return true;
}

void ProblemReportOnce::Forget() {
  std::lock_guard lock(FMutex);
  FSaid.clear();
}

}  // namespace pw
