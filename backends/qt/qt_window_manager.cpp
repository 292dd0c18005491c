#include "backends/qt/qt_window_manager.h"

#include <strings.h>

#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <cstring>

#include "backends/linux/linux_clock.h"
#include "backends/qt/qt_session.h"
#include "backends/qt/qt_ui_backend.h"
#include "ui/forms.h"

namespace pw {

namespace {

constexpr char kApplicationClass[] = "TApplication";

}  // namespace

QtWindowManager::QtWindowManager(QtUiBackend& ui, std::string dir, ProblemReport report,
                                 std::optional<ProblemReport> startEnds)
    : FUi(ui),
      FReport(std::move(report)),
      FStartEnds(startEnds ? std::move(*startEnds) : FReport),
      FServer([this](InstanceRequest request) { return Answer(request); }) {
  FDir = dir.empty() ? PrivateRuntimeDir(FProblem) : std::move(dir);
  if (FDir.empty()) FDir = AbstractRendezvousDir();
}

QtWindowManager::~QtWindowManager() {
  FIdleTimer.reset();
  FPeerNotifiers.clear();
  FListenNotifier.reset();
  FServer.Close();
}

std::string QtWindowManager::RendezvousPath(const std::string& title) const {
  const std::string path = FDir + "/" + RendezvousName(title);
  if (FitsSocketAddress(path)) return path;
  // A connect or bind there fails, and a copy that cannot be met is no copy: both would run.
  return AbstractNameFor(path);
}

std::string QtWindowManager::WhereProblem(const std::string& path) const {
  if (!FProblem.empty() || path[0] != '@' || FDir[0] == '@') return FProblem;
  return "Padwise's runtime directory " + FDir +
         " is too long a path for its socket, so it looks for a running copy of itself "
         "without it; give it a shorter one (XDG_RUNTIME_DIR) and start Padwise again.";
}

// --- the rendezvous -------------------------------------------------------------------------

namespace {

constexpr auto kBusyWait = std::chrono::seconds(10);

void PauseBeforeRetry() {
  SleepMilliseconds(50);
}

}  // namespace

HWND QtWindowManager::FindWindowA(const char* lpClassName, const char* lpWindowName) {
  if (lpWindowName == nullptr) return 0;
  const bool application =
      lpClassName == nullptr || std::strcmp(lpClassName, kApplicationClass) == 0;
  if (!application) return 0;
  // Our own application window, once it bears the title; titles compare without case.
  if (OnQtUiThread() && !FListeningTitle.empty() &&
      strcasecmp(FListeningTitle.c_str(), lpWindowName) == 0)
    return QtUiBackend::kApplicationHandle;
  // Only the program's start looks for another copy; nothing else connects to one.
  if (lpClassName == nullptr || !OnQtUiThread()) return 0;

  const std::string path = RendezvousPath(lpWindowName);
  FReport(WhereProblem(path));
  if (path[0] == '@') return FindByAbstractName(path);
  // Held until this copy listens, so that two copies starting at once do not both miss
  // each other.
  FLock.Acquire(path + ".lock");
  auto client = std::make_unique<InstanceClient>();
  if (!ReachCopy(*client, path)) return 0;
  FLock.Release();
  return Remember(std::move(client), {});
}

namespace {

constexpr char kNoAnswer[] =
    "Padwise is running already but does not answer, so this start ends; if it hangs, end "
    "it and start Padwise again.";

}  // namespace

bool QtWindowManager::ReachCopy(InstanceClient& client, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  for (;;) {
    if (client.Connect(path)) return true;
    if (client.Outcome() != InstanceClient::ConnectOutcome::Busy) return false;
    // A copy listens but takes no one now (its queue is full, or it hangs): give it a
    // while, then give way all the same, as two copies would type every hit twice.
    if (std::chrono::steady_clock::now() >= deadline) return true;
    PauseBeforeRetry();
  }
}

HWND QtWindowManager::FindByAbstractName(const std::string& path) {
  // No file to lock here: holding the name is the lock. The first start to bind it is the
  // running copy from now on; what connects early waits in the queue until its title.
  const auto deadline = std::chrono::steady_clock::now() + kBusyWait;
  for (;;) {
    if (FServer.ListenFd() >= 0 && FServer.Path() == path) return 0;
    if (FServer.ListenFd() < 0 && FListeningTitle.empty() && FServer.Listen(path)) return 0;
    auto client = std::make_unique<InstanceClient>();
    if (ReachCopy(*client, path)) return Remember(std::move(client), {});
    if (client->Outcome() == InstanceClient::ConnectOutcome::OtherUser ||
        std::chrono::steady_clock::now() >= deadline) {
      // Someone else holds the name: rather not start than perhaps run twice.
      const bool deep = FDir[0] != '@';
      return Remember(std::move(client),
                      "Padwise does not start: another user holds " + path.substr(1) +
                          ", where it finds a running copy of itself when it has " +
                          (deep ? "a runtime directory too long for its socket; give it a "
                                  "shorter one (XDG_RUNTIME_DIR)"
                                : "no private runtime directory; give it one") +
                          " and start Padwise again.");
    }
    PauseBeforeRetry();  // the holder went between our bind and our connect
  }
}

HWND QtWindowManager::Remember(std::unique_ptr<InstanceClient> client, std::string problem) {
  // A copy that never took the connection (busy to the end) cannot answer either.
  if (problem.empty() && client->Outcome() != InstanceClient::ConnectOutcome::Connected)
    problem = kNoAnswer;
  const HWND hWnd = FNextRemote++;
  FRemotes[hWnd] = RemoteCopy{std::move(client), std::move(problem)};
  return hWnd;
}

bool QtWindowManager::AskRemote(HWND hWnd, InstanceRequest request) {
  RemoteCopy& remote = FRemotes.at(hWnd);
  if (remote.problem.empty()) {
    const bool yes = remote.client->Ask(request);
    if (remote.client->Answered()) return yes;
    // Silence, a hang-up or an answer no copy gives: whatever holds the name is not a copy
    // that hands over, and asking again would only wait as long again.
    remote.problem = kNoAnswer;
  }
  // Where the person sees it: a start from the menu or at login ends without a word
  // otherwise.
  FStartEnds(remote.problem);
  return false;
}

void QtWindowManager::ApplicationTitled(const std::string& title) {
  Listen(title);
}

void QtWindowManager::Listen(const std::string& title) {
  if (title == FListeningTitle) return;
  FIdleTimer.reset();
  FPeerNotifiers.clear();
  FListenNotifier.reset();
  FListeningTitle.clear();
  const std::string path = title.empty() ? std::string() : RendezvousPath(title);
  // A name claimed by the start's look-up is kept; any other goes.
  if (FServer.ListenFd() < 0 || FServer.Path() != path) FServer.Close();
  if (title.empty()) return;
  FReport(WhereProblem(path));

  if (FServer.ListenFd() < 0) {
    if (path[0] != '@') FLock.Acquire(path + ".lock");
    const bool listening = FServer.Listen(path);
    FLock.Release();
    if (!listening) {
      FReport("Padwise cannot listen at " + path +
              ", so a second start will not find this copy; end the other program that holds "
              "it, or remove it, and start Padwise again.");
      return;
    }
  }
  FListeningTitle = title;
  FListenNotifier = std::make_unique<QSocketNotifier>(FServer.ListenFd(), QSocketNotifier::Read);
  QObject::connect(FListenNotifier.get(), &QSocketNotifier::activated, [this] { AcceptWaiting(); });
  FIdleTimer = std::make_unique<QTimer>();
  FIdleTimer->setInterval(std::chrono::milliseconds(500));
  QObject::connect(FIdleTimer.get(), &QTimer::timeout, [this] { DropIdlePeers(); });
  // Whoever connected before the title waits in the queue.
  AcceptWaiting();
}

void QtWindowManager::AcceptWaiting() {
  for (int peer; (peer = FServer.Accept()) >= 0;) {
    auto notifier = std::make_unique<QSocketNotifier>(peer, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, peer] {
      if (!FServer.Serve(peer)) DropPeer(peer);
    });
    FPeerNotifiers[peer] = std::move(notifier);
  }
  if (!FPeerNotifiers.empty() && !FIdleTimer->isActive()) FIdleTimer->start();
  const auto backoff = FServer.AcceptBackoff();
  if (backoff.count() == 0) return;
  // Out of descriptors: the waiting connection keeps the socket readable, and answering
  // that at once would take a whole core. Idle peers are dropped meanwhile.
  FListenNotifier->setEnabled(false);
  QTimer::singleShot(backoff, FListenNotifier.get(), [this] {
    FListenNotifier->setEnabled(true);
    AcceptWaiting();
  });
}

void QtWindowManager::DropPeer(int peer) {
  // Perhaps inside the notifier's own signal: it goes once the signal has returned.
  auto it = FPeerNotifiers.find(peer);
  if (it != FPeerNotifiers.end()) {
    it->second->setEnabled(false);
    it->second.release()->deleteLater();
    FPeerNotifiers.erase(it);
  }
  FServer.Drop(peer);
}

void QtWindowManager::DropIdlePeers() {
  for (int peer : FServer.IdlePeers(std::chrono::steady_clock::now())) DropPeer(peer);
  if (FPeerNotifiers.empty()) FIdleTimer->stop();
}

bool QtWindowManager::Answer(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::IsIconic:
      return FUi.VisibleFormMinimized();
    case InstanceRequest::Restore:
    case InstanceRequest::Raise: {
      const bool shown = FUi.RestoreVisibleForms();
      if (shown || QSystemTrayIcon::isSystemTrayAvailable()) return shown;
      // Without a tray host nothing else reaches the window once OK has hidden it.
      for (TForm* form : FUi.Forms()) {
        if (TForm* main = form->Application()->MainForm()) {
          FUi.PostShow(main->Handle());
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

// --- windows --------------------------------------------------------------------------------

BOOL QtWindowManager::IsIconic(HWND hWnd) {
  if (!OnQtUiThread()) return 0;
  if (IsRemote(hWnd)) return AskRemote(hWnd, InstanceRequest::IsIconic);
  if (hWnd == QtUiBackend::kApplicationHandle) return FUi.VisibleFormMinimized();
  if (TForm* form = FUi.FormFromHandle(hWnd)) {
    const QWidget* widget = FUi.WidgetOf(*form);
    return widget != nullptr && widget->isMinimized();
  }
  return 0;
}

BOOL QtWindowManager::ShowWindow(HWND hWnd, int nCmdShow) {
  if (!OnQtUiThread()) return 0;
  if (IsRemote(hWnd))
    return AskRemote(hWnd,
                     nCmdShow == SW_RESTORE ? InstanceRequest::Restore : InstanceRequest::Raise);
  if (hWnd == QtUiBackend::kApplicationHandle) {
    // Linux has no application window: the task bar shows the visible forms themselves,
    // so hiding it is nothing and restoring it restores them.
    if (nCmdShow == SW_RESTORE) return FUi.RestoreVisibleForms();
    return 0;
  }
  if (TForm* form = FUi.FormFromHandle(hWnd)) {
    const BOOL wasVisible = form->Visible();
    if (nCmdShow == SW_HIDE)
      form->Hide();
    else if (form->Visible())
      FUi.RestoreForm(*form);
    else
      form->Show();
    return wasVisible;
  }
  return 0;
}

BOOL QtWindowManager::SetForegroundWindow(HWND hWnd) {
  if (!OnQtUiThread()) return 0;
  if (IsRemote(hWnd)) return AskRemote(hWnd, InstanceRequest::Raise);
  if (hWnd == QtUiBackend::kApplicationHandle) return FUi.RestoreVisibleForms();
  if (TForm* form = FUi.FormFromHandle(hWnd); form != nullptr && form->Visible()) {
    FUi.RestoreForm(*form);
    return 1;
  }
  return 0;
}

BOOL QtWindowManager::BringWindowToTop(HWND hWnd) {
  return SetForegroundWindow(hWnd);
}

BOOL QtWindowManager::GetCursorPos(POINT* lpPoint) {
  if (lpPoint == nullptr) return 0;
  const QPoint pos = QCursor::pos();
  lpPoint->x = pos.x();
  lpPoint->y = pos.y();
  return 1;
}

BOOL QtWindowManager::MessageBeep(UINT /*uType*/) {
  if (OnQtUiThread())
    QApplication::beep();
  else
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
  return 1;
}

}  // namespace pw
