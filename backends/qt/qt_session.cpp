#include "backends/qt/qt_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>

namespace pw {

namespace {

int gSignalPipe[2] = {-1, -1};

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // Nothing else is safe in a signal handler; a full pipe already holds a request.
  [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void CatchEndSignals() {
  if (gSignalPipe[0] >= 0 || pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigset_t ours;
  sigemptyset(&ours);
  for (int s : kEndSignals) {
    sigaction(s, &action, nullptr);
    sigaddset(&ours, s);
  }
  // Blocked by whoever started us, a log-off would wait for ever; pending, it arrives now.
  sigprocmask(SIG_UNBLOCK, &ours, nullptr);
}

// Qt's shared-memory window surfaces on X11 take each segment's descriptor from the X server
// in a reply, which a process out of descriptors cannot receive; libxcb then waits for it for
// ever. A copy flooded with connections hung so, in that wait, painting a window exposed
// meanwhile, and never ended. Plain image transfers need no descriptor, and the windows are
// small. A value set by the user wins.
static int NoSharedMemorySurfaces(int& argc) {
  if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  return argc;
}

struct QtSession::Impl {
  Impl(int& argc, char** argv) : guard(NoSharedMemorySurfaces(argc)), application(argc, argv) {}
  int guard;  // the environment is set before the application reads it
  ~Impl() {
    notifier.reset();
    if (gSignalPipe[0] >= 0) {
      for (int s : kEndSignals) std::signal(s, SIG_DFL);
      close(gSignalPipe[0]);
      close(gSignalPipe[1]);
      gSignalPipe[0] = gSignalPipe[1] = -1;
    }
  }
  QApplication application;
  std::unique_ptr<QSocketNotifier> notifier;
};

QtSession::QtSession(int& argc, char** argv) : FImpl(std::make_unique<Impl>(argc, argv)) {
  QApplication::setApplicationName("padwise");
  QApplication::setDesktopFileName("padwise");
}

QtSession::~QtSession() = default;

void QtSession::WhenRunning(std::function<void()> action) {
  QTimer::singleShot(0, qApp, std::move(action));
}

void QtSession::EndOnSignals(std::function<void()> end) {
  CatchEndSignals();
  if (gSignalPipe[0] < 0 || FImpl->notifier) return;
  // A signal caught before now is a byte in the pipe already: the first loop ends it.
  FImpl->notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(FImpl->notifier.get(), &QSocketNotifier::activated, [end = std::move(end)] {
    char bytes[16];
    while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    end();
  });
}

bool OnQtUiThread() {
  return qApp != nullptr && QThread::currentThread() == qApp->thread();
}

bool QtSession::WaitUntil(const std::function<bool()>& condition, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace pw
