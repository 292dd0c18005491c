/*
 * Holds the process's QApplication behind a private struct, and lets callers queue work for its
 * event loop or pump events while waiting.
 */
#include "platform/linux/qt/qt_session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace pw {

struct QtSession::Impl {
  // QApplication keeps argc by reference, so the caller's argc and argv must outlive the session.
  Impl(int& argc, char** argv) : application(argc, argv) {}
  QApplication application;
};

QtSession::QtSession(int& argc, char** argv) : FImpl(std::make_unique<Impl>(argc, argv)) {
  QApplication::setApplicationName("padwise");
  QApplication::setDesktopFileName("padwise");
}

QtSession::~QtSession() = default;

void QtSession::WhenRunning(std::function<void()> action) {
  // A zero timer never runs the action here, only once events are next processed.
  QTimer::singleShot(0, qApp, std::move(action));
}

bool QtSession::WaitUntil(const std::function<bool()>& condition, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so it is evaluated at least once even with a limit
  // of 0.
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace pw
