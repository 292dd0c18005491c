#include "backends/qt/qt_notices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

#include "backends/qt/qt_notify_area.h"

namespace pw {

namespace {

constexpr int kTrayMilliseconds = 30000;
constexpr int kBoxMargin = 40;

// A StatusNotifierItem's message is a Notify call on the session bus, lost without a
// notification server (a panel such as waybar has none of its own).
bool TrayCanShowMessages() {
  if (!QtNotifyArea::StatusNotifierItems()) return true;
  const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (bus == nullptr) return false;
  const QString server = QStringLiteral("org.freedesktop.Notifications");
  return bus->isServiceRegistered(server).value() ||
         bus->activatableServiceNames().value().contains(server);
}

}  // namespace

QtNotices::QtNotices(std::function<QSystemTrayIcon*()> trayIcon)
    : FTrayIcon(std::move(trayIcon)), FContext(std::make_unique<QObject>()) {}

QtNotices::~QtNotices() {
  for (const QPointer<QMessageBox>& box : FBoxes) delete box.data();
}

void QtNotices::Tell(const std::string& message) {
  if (message.empty()) return;
  bool queued = false;
  {
    std::lock_guard lock(FMutex);
    if (!FTold.insert(message).second) return;
    FPending.push_back(message);
    queued = FPending.size() > 1;
  }
  ProblemReport::ToStderr(message);
  if (queued) return;  // the showing already queued takes this one too
  // Queued even on the UI thread: during start-up the tray icon is not there yet, and a
  // box shown from inside start-up would hold it up.
  QMetaObject::invokeMethod(
      FContext.get(), [this] { Show(); }, Qt::QueuedConnection);
}

ProblemReport QtNotices::Report() {
  return ProblemReport([this](const std::string& message) { Tell(message); });
}

void QtNotices::TellBeforeEnd(const std::string& message) {
  std::vector<std::string> pending;
  bool fresh = false;
  {
    std::lock_guard lock(FMutex);
    fresh = !message.empty() && FTold.insert(message).second;
    if (fresh) FPending.push_back(message);
    pending.swap(FPending);
  }
  // What was told before is on stderr already.
  if (fresh) ProblemReport::ToStderr(message);
  if (pending.empty() || FDismissed.load()) return;
  std::string text;
  for (const std::string& m : pending) text += (text.empty() ? "" : "\n\n") + m;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Problem"), QString::fromStdString(text),
                  QMessageBox::Ok);
  FFinalBox = &box;
  if (OnShown) OnShown(Where::Box, text);
  box.exec();
  FFinalBox = nullptr;
}

void QtNotices::Dismiss() {
  FDismissed.store(true);
  QMetaObject::invokeMethod(
      FContext.get(),
      [this] {
        if (FFinalBox != nullptr) FFinalBox->reject();
      },
      Qt::QueuedConnection);
}

void QtNotices::Show() {
  std::vector<std::string> pending;
  {
    std::lock_guard lock(FMutex);
    pending.swap(FPending);
  }
  if (pending.empty()) return;
  std::string text;
  for (const std::string& message : pending) text += (text.empty() ? "" : "\n\n") + message;
  const QString shown = QString::fromStdString(text);
  QSystemTrayIcon* icon = FTrayIcon ? FTrayIcon() : nullptr;
  if (icon != nullptr && icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() &&
      TrayCanShowMessages()) {
    icon->showMessage(QStringLiteral("Padwise"), shown, QSystemTrayIcon::Warning,
                      kTrayMilliseconds);
    if (OnShown) OnShown(Where::Tray, text);
    return;
  }
  // Not captioned "Padwise" alone, which names the program's own window (Qt adds the
  // program's name: "Problem — Padwise"); out of the way of that window, which starts
  // centred; and without taking its focus.
  auto* box =
      new QMessageBox(QMessageBox::Warning, QStringLiteral("Problem"), shown, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setAttribute(Qt::WA_ShowWithoutActivating);
  box->setModal(false);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    box->move(screen->availableGeometry().topLeft() + QPoint(kBoxMargin, kBoxMargin));
  box->show();
  FBoxes.emplace_back(box);
  if (OnShown) OnShown(Where::Box, text);
}

}  // namespace pw
