// Where a backend tells of a problem the person must act on (a sentence or two): the program
// gives each sender its channel when it makes it. Without one it is stderr, which a program
// started from the menu or at login never shows, so the programs give their notices.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace pw {

class ProblemReport {
 public:
  using Sink = std::function<void(const std::string& message)>;
  ProblemReport() = default;  // stderr
  // An empty sink is stderr too.
  explicit ProblemReport(Sink sink) : FSink(std::move(sink)) {}

  // Says message; an empty one is nothing. From any thread the sink may be called from
  // (stderr: any).
  void operator()(const std::string& message) const;

  // The default: one line on stderr.
  static void ToStderr(const std::string& message);

 private:
  Sink FSink;
};

// A channel that says each message once, until Forget: for a cause that stays while the
// sender keeps meeting it. Any thread.
class ProblemReportOnce {
 public:
  explicit ProblemReportOnce(ProblemReport report = {}) : FReport(std::move(report)) {}
  // Whether message was said now (false: said before, or empty).
  bool operator()(const std::string& message);
  // The causes are over: a message met again is said again.
  void Forget();

 private:
  ProblemReport FReport;
  std::mutex FMutex;
  std::set<std::string> FSaid;
};

}  // namespace pw
