#include "backends/qt/qt_notify_area.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "backends/qt/qt_code_page.h"
#include "backends/qt/qt_ui_backend.h"

namespace pw {

namespace {

constexpr LPARAM kMiddleButtonDown = 0x0207;  // WM_MBUTTONDOWN

std::string Tip(const NOTIFYICONDATAA& data) {
  return std::string(data.szTip, strnlen(data.szTip, sizeof data.szTip));
}

}  // namespace

QtNotifyArea::QtNotifyArea(QtUiBackend& ui) : FUi(ui) {}

QtNotifyArea::~QtNotifyArea() {
  for (auto& [id, entry] : FIcons) delete entry.icon;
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
      if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The icon is made all the same: it docks when a tray host starts later, as a
        // panel may after a program that starts with the session.
        const std::string message =
            "Padwise: no system tray is running, so its window is shown now; the tray icon "
            "appears once a tray host runs (on GNOME, the AppIndicator extension).";
        if (OnProblem)
          OnProblem(message);
        else
          std::fprintf(stderr, "%s\n", message.c_str());
        FUi.PostShow(lpData->hWnd);
      }
      Entry& entry = FIcons[id];
      entry.icon = new QSystemTrayIcon();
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

void QtNotifyArea::Activated(Id id, QSystemTrayIcon::ActivationReason reason) {
  auto it = FIcons.find(id);
  if (it == FIcons.end() || !(it->second.data.uFlags & NIF_MESSAGE)) return;
  // X tray icons report a left press (Trigger), a left double click, a right press (Context)
  // and a middle press.
  LPARAM mouse = 0;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      mouse = WM_LBUTTONDOWN;
      break;
    case QSystemTrayIcon::DoubleClick:
      mouse = WM_LBUTTONDBLCLK;
      break;
    case QSystemTrayIcon::Context:
      mouse = WM_RBUTTONDOWN;
      break;
    case QSystemTrayIcon::MiddleClick:
      mouse = kMiddleButtonDown;
      break;
    case QSystemTrayIcon::Unknown:
      return;
  }
  // Posted, as the shell posts it: the handler may remove this very icon.
  FUi.PostToForm(id.first, it->second.data.uCallbackMessage, id.second, mouse);
}

}  // namespace pw
