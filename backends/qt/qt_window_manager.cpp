#include "backends/qt/qt_window_manager.h"

#include <strings.h>

#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "backends/qt/qt_ui_backend.h"
#include "ui/forms.h"

namespace pw {

namespace {

constexpr char kApplicationClass[] = "TApplication";

bool OnUiThread() {
  return qApp != nullptr && QThread::currentThread() == qApp->thread();
}

}  // namespace

QtWindowManager::QtWindowManager(QtUiBackend& ui, std::string dir)
    : FUi(ui), FServer([this](InstanceRequest request) { return Answer(request); }) {
  FDir = dir.empty() ? PrivateRuntimeDir(FProblem) : std::move(dir);
  FUi.OnApplicationTitle = [this](const std::string& title) { Listen(title); };
}

QtWindowManager::~QtWindowManager() {
  FUi.OnApplicationTitle = nullptr;
  FPeerNotifiers.clear();
  FListenNotifier.reset();
  FServer.Close();
}

std::string QtWindowManager::RendezvousPath(const std::string& title) const {
  return FDir.empty() ? std::string() : FDir + "/" + RendezvousName(title);
}

bool QtWindowManager::Usable() {
  if (!FDir.empty()) return true;
  if (!FToldProblem) {
    FToldProblem = true;
    std::fprintf(stderr, "%s\n", FProblem.c_str());
  }
  return false;
}

// --- the rendezvous -------------------------------------------------------------------------

HWND QtWindowManager::FindWindowA(const char* lpClassName, const char* lpWindowName) {
  if (lpWindowName == nullptr) return 0;
  const bool application =
      lpClassName == nullptr || std::strcmp(lpClassName, kApplicationClass) == 0;
  if (!application) return 0;
  // Our own application window, once it bears the title; titles compare without case.
  if (OnUiThread() && !FListeningTitle.empty() &&
      strcasecmp(FListeningTitle.c_str(), lpWindowName) == 0)
    return QtUiBackend::kApplicationHandle;
  // Only the program's start looks for another copy; nothing else connects to one.
  if (lpClassName == nullptr || !OnUiThread() || !Usable()) return 0;

  const std::string path = RendezvousPath(lpWindowName);
  // Held until this copy listens, so that two copies starting at once do not both miss
  // each other.
  FLock.Acquire(path + ".lock");
  auto client = std::make_unique<InstanceClient>();
  if (!client->Connect(path)) return 0;
  FLock.Release();
  const HWND hWnd = FNextRemote++;
  FRemotes[hWnd] = std::move(client);
  return hWnd;
}

void QtWindowManager::Listen(const std::string& title) {
  if (title == FListeningTitle) return;
  FPeerNotifiers.clear();
  FListenNotifier.reset();
  FServer.Close();
  FListeningTitle.clear();
  if (title.empty() || !Usable()) return;

  const std::string path = RendezvousPath(title);
  FLock.Acquire(path + ".lock");
  const bool listening = FServer.Listen(path);
  FLock.Release();
  if (!listening) return;
  FListeningTitle = title;
  FListenNotifier = std::make_unique<QSocketNotifier>(FServer.ListenFd(), QSocketNotifier::Read);
  QObject::connect(FListenNotifier.get(), &QSocketNotifier::activated, [this] {
    for (int peer; (peer = FServer.Accept()) >= 0;) {
      auto notifier = std::make_unique<QSocketNotifier>(peer, QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, peer] {
        if (FServer.Serve(peer)) return;
        // Inside the notifier's own signal: it goes once the signal has returned.
        auto it = FPeerNotifiers.find(peer);
        if (it != FPeerNotifiers.end()) {
          it->second->setEnabled(false);
          it->second.release()->deleteLater();
          FPeerNotifiers.erase(it);
        }
        FServer.Drop(peer);
      });
      FPeerNotifiers[peer] = std::move(notifier);
    }
  });
}

bool QtWindowManager::Answer(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::IsIconic:
      return FUi.VisibleFormMinimized();
    case InstanceRequest::Restore:
    case InstanceRequest::Raise: {
      const bool shown =
          request == InstanceRequest::Restore ? FUi.RestoreVisibleForms() : FUi.RaiseVisibleForms();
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

InstanceClient* QtWindowManager::Remote(HWND hWnd) {
  auto it = FRemotes.find(hWnd);
  return it == FRemotes.end() ? nullptr : it->second.get();
}

// --- windows --------------------------------------------------------------------------------

BOOL QtWindowManager::IsIconic(HWND hWnd) {
  if (!OnUiThread()) return 0;
  if (InstanceClient* remote = Remote(hWnd)) return remote->Ask(InstanceRequest::IsIconic);
  if (hWnd == QtUiBackend::kApplicationHandle) return FUi.VisibleFormMinimized();
  if (TForm* form = FUi.FormFromHandle(hWnd)) {
    const QWidget* widget = FUi.WidgetOf(*form);
    return widget != nullptr && widget->isMinimized();
  }
  return 0;
}

BOOL QtWindowManager::ShowWindow(HWND hWnd, int nCmdShow) {
  if (!OnUiThread()) return 0;
  if (InstanceClient* remote = Remote(hWnd))
    return remote->Ask(nCmdShow == SW_RESTORE ? InstanceRequest::Restore : InstanceRequest::Raise);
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
  if (!OnUiThread()) return 0;
  if (InstanceClient* remote = Remote(hWnd)) return remote->Ask(InstanceRequest::Raise);
  if (hWnd == QtUiBackend::kApplicationHandle) return FUi.RaiseVisibleForms();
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
  if (OnUiThread())
    QApplication::beep();
  else
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
  return 1;
}

}  // namespace pw
