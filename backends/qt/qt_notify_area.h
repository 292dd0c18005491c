// The notification area on Qt: one QSystemTrayIcon per icon record. Mouse events over an
// icon reach the record's window as its callback message, as the Windows shell sends them.
// Without a tray host the user could not reach the window, so adding an icon then also
// shows that window and says so.
//
// Where the icon is a StatusNotifierItem (KDE, GNOME's AppIndicator extension, waybar), the
// host draws the icon's menu itself, from the form's tray menu exported over D-Bus, and its
// Activate (a left click) opens the window as a double click does on an X tray.
#pragma once

#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/notify_area.h"
#include "platform/problem_report.h"
#include "platform/wintypes.h"

class QMenu;

namespace pw {

class QtUiBackend;

class QtNotifyArea : public NotifyArea {
 public:
  // report hears that there is no tray, at each icon added without one.
  explicit QtNotifyArea(QtUiBackend& ui, ProblemReport report = {});
  ~QtNotifyArea() override;

  BOOL Shell_NotifyIconA(DWORD dwMessage, const NOTIFYICONDATAA* lpData) override;

  // The icon shown for a window and id, or nullptr.
  QSystemTrayIcon* TrayIcon(HWND hWnd, UINT uID) const;
  // Some icon of the program, or nullptr.
  QSystemTrayIcon* AnyIcon() const;
  // Whether the program's tray icons are StatusNotifierItems, decided as Qt decides it: at
  // the first icon, once for the process.
  static bool StatusNotifierItems();

 private:
  using Id = std::pair<HWND, UINT>;
  struct Entry {
    NOTIFYICONDATAA data{};
    QSystemTrayIcon* icon = nullptr;  // deleted later: it may be inside its own signal
    QMenu* menu = nullptr;            // the menu a StatusNotifierItem's host shows, or nullptr
  };

  void Apply(Entry& entry, const NOTIFYICONDATAA& data);
  void Activated(Id id, QSystemTrayIcon::ActivationReason reason);
  QMenu* HostMenu(HWND hWnd);

  QtUiBackend& FUi;
  ProblemReport FReport;
  std::map<Id, Entry> FIcons;
};

}  // namespace pw
