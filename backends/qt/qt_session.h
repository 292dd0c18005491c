// The Qt application object for a program built from QtProgram, and what such a program
// does on the UI thread, behind a header without Qt (the demo lives outside platform/).
#pragma once

#include <functional>
#include <memory>

namespace pw {

// Catches SIGTERM, SIGINT and SIGHUP from here on, also when they came blocked from the
// parent, and keeps them until EndOnSignals hands them to the message loop. Call it first
// in main, before anything slow: a log-off in the first moments of a start must not end
// the program by the signal's default action.
void CatchEndSignals();

// Whether the caller runs on the Qt application's thread; false while there is no application.
bool OnQtUiThread();

class QtSession {
 public:
  // Makes the QApplication; call DisplayProblem() first, as Qt ends the process without a
  // display.
  QtSession(int& argc, char** argv);
  ~QtSession();
  QtSession(const QtSession&) = delete;
  QtSession& operator=(const QtSession&) = delete;

  // Runs action on the UI thread once the message loop runs.
  static void WhenRunning(std::function<void()> action);
  // Handles UI events until condition holds or the time is up; whether it held.
  static bool WaitUntil(const std::function<bool()>& condition, int milliseconds);
  // On SIGTERM, SIGINT or SIGHUP (a logout, Ctrl+C), runs end on the UI thread, as a log-off
  // ends the program on Windows, even while an error box is up; a second such signal ends
  // the process at once. Signals caught since CatchEndSignals count too.
  void EndOnSignals(std::function<void()> end);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace pw
