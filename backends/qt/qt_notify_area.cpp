#include "backends/qt/qt_notify_area.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QMenu>
#include <cstddef>
#include <cstring>
#include <string>

#include "backends/qt/qt_code_page.h"
#include "backends/qt/qt_ui_backend.h"
#include "ui/menus.h"

namespace pw {

namespace {

constexpr LPARAM kMiddleButtonDown = 0x0207;  // WM_MBUTTONDOWN

std::string Tip(const NOTIFYICONDATAA& data) {
  return std::string(data.szTip, strnlen(data.szTip, sizeof data.szTip));
}

}  // namespace

QtNotifyArea::QtNotifyArea(QtUiBackend& ui, ProblemReport report)
    : FUi(ui), FReport(std::move(report)) {}

QtNotifyArea::~QtNotifyArea() {
  for (auto& [id, entry] : FIcons) {
    delete entry.icon;
    delete entry.menu;
  }
}

bool QtNotifyArea::StatusNotifierItems() {
  // Qt's own test (Qt 6.4, QDBusMenuConnection): the watcher answers on the session bus and
  // says a host is registered. Qt asks once and keeps the answer for every later icon.
  static const bool items = [] {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusInterface watcher(service, QStringLiteral("/StatusNotifierWatcher"), service, bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
  }();
  return items;
}

QSystemTrayIcon* QtNotifyArea::TrayIcon(HWND hWnd, UINT uID) const {
  auto it = FIcons.find(Id{hWnd, uID});
  return it == FIcons.end() ? nullptr : it->second.icon;
}

QSystemTrayIcon* QtNotifyArea::AnyIcon() const {
  return FIcons.empty() ? nullptr : FIcons.begin()->second.icon;
}

BOOL QtNotifyArea::Shell_NotifyIconA(DWORD dwMessage, const NOTIFYICONDATAA* lpData) {
  if (lpData == nullptr) return 0;
  const Id id{lpData->hWnd, lpData->uID};
  auto it = FIcons.find(id);
  switch (dwMessage) {
    case NIM_ADD: {
      if (it != FIcons.end()) return 0;
      // Asked before Qt first asks (isSystemTrayAvailable), so both see the same bus.
      const bool statusNotifier = StatusNotifierItems();
      if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The icon is made all the same: it docks when a tray host starts later, as a
        // panel may after a program that starts with the session.
        FReport(
            "Padwise: no system tray is running, so its window is shown now; the tray icon "
            "appears once a tray host runs (on GNOME, the AppIndicator extension).");
        FUi.PostShow(lpData->hWnd);
      }
      Entry& entry = FIcons[id];
      entry.icon = new QSystemTrayIcon();
      // Only there: an X tray icon pops a context menu up itself, beside the form's own.
      if (statusNotifier && (entry.menu = HostMenu(lpData->hWnd)) != nullptr)
        entry.icon->setContextMenu(entry.menu);
      QObject::connect(
          entry.icon, &QSystemTrayIcon::activated, entry.icon,
          [this, id](QSystemTrayIcon::ActivationReason reason) { Activated(id, reason); });
      Apply(entry, *lpData);
      entry.icon->show();
      return 1;
    }
    case NIM_MODIFY:
      if (it == FIcons.end()) return 0;
      Apply(it->second, *lpData);
      return 1;
    case NIM_DELETE:
      if (it == FIcons.end()) return 0;
      it->second.icon->hide();
      it->second.icon->deleteLater();
      if (it->second.menu != nullptr) it->second.menu->deleteLater();
      FIcons.erase(it);
      return 1;
    default:
      return 0;
  }
}

void QtNotifyArea::Apply(Entry& entry, const NOTIFYICONDATAA& data) {
  if (data.uFlags & NIF_MESSAGE) entry.data.uCallbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) {
    entry.data.hIcon = data.hIcon;
    entry.icon->setIcon(FUi.Icon(data.hIcon));
  }
  if (data.uFlags & NIF_TIP) {
    std::memcpy(entry.data.szTip, data.szTip, sizeof entry.data.szTip);
    entry.icon->setToolTip(AnsiToQString(Tip(data)));
  }
  entry.data.uFlags |= data.uFlags;
  entry.data.hWnd = data.hWnd;
  entry.data.uID = data.uID;
  entry.data.cbSize = data.cbSize;
}

QMenu* QtNotifyArea::HostMenu(HWND hWnd) {
  const TPopupMenu* menu = FUi.TrayMenu(hWnd);
  if (menu == nullptr) return nullptr;
  auto* shown = new QMenu();
  for (std::size_t index = 0; index < menu->Items().size(); ++index) {
    QAction* action = shown->addAction(AnsiToQString(menu->Items()[index]->Caption()));
    // Later, as the form's own popup clicks: Close removes the icon and this menu.
    QObject::connect(action, &QAction::triggered, shown,
                     [this, hWnd, index] { FUi.PostTrayMenuClick(hWnd, index); });
  }
  return shown;
}

void QtNotifyArea::Activated(Id id, QSystemTrayIcon::ActivationReason reason) {
  auto it = FIcons.find(id);
  if (it == FIcons.end() || !(it->second.data.uFlags & NIF_MESSAGE)) return;
  const Entry& entry = it->second;
  // X tray icons report a left press (Trigger), a left double click, a right press (Context)
  // and a middle press. A StatusNotifierItem's host calls Activate (Trigger), its one way to
  // open the window; ContextMenu (Context) only where it shows no menu of its own;
  // SecondaryActivate (a middle click).
  LPARAM mouse = 0;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      mouse = StatusNotifierItems() ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
      break;
    case QSystemTrayIcon::DoubleClick:
      mouse = WM_LBUTTONDBLCLK;
      break;
    case QSystemTrayIcon::Context:
      // The host has the exported menu: the form's popup would be a second one, and on
      // Wayland one that no program can place.
      if (entry.menu != nullptr) return;
      mouse = WM_RBUTTONDOWN;
      break;
    case QSystemTrayIcon::MiddleClick:
      mouse = kMiddleButtonDown;
      break;
    case QSystemTrayIcon::Unknown:
      return;
  }
  // Posted, as the shell posts it: the handler may remove this very icon.
  FUi.PostToForm(id.first, entry.data.uCallbackMessage, id.second, mouse);
}

}  // namespace pw
