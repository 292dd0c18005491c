// Problems that the person at the machine must act on (keystrokes that reach X11 windows
// only, no tray, a damaged key file, a rendezvous that cannot be where it should, joysticks
// that do not start), all by this one route: said on stderr, which a program started from
// the menu or at login never shows, and once where the person sees it, in the tray icon's
// notification, or in a message box when there is no tray. Never blocks: what is told
// during start-up is shown once the message loop runs, all of it in one notice.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/problem_report.h"

class QMessageBox;
class QObject;
class QSystemTrayIcon;
template <class T>
class QPointer;

namespace pw {

class QtNotices {
 public:
  enum class Where { Tray, Box };
  // trayIcon: the program's tray icon, or nullptr. A QApplication must exist; made on the
  // UI thread.
  explicit QtNotices(std::function<QSystemTrayIcon*()> trayIcon);
  ~QtNotices();
  QtNotices(const QtNotices&) = delete;
  QtNotices& operator=(const QtNotices&) = delete;

  // Any thread. A message told before in this run is dropped.
  void Tell(const std::string& message);
  // A channel to Tell, for the senders the program makes; it must not outlive this.
  ProblemReport Report();
  // For a start that ends before any message loop (UI thread): says message on stderr and,
  // with what is pending, in a box at once, and returns when the box is closed, by the
  // person or by Dismiss. Neither a tray icon nor a box outlives the process.
  void TellBeforeEnd(const std::string& message);
  // Closes the box TellBeforeEnd waits on, and keeps it from showing one from now on: a
  // log-off does not wait for a person. Any thread.
  void Dismiss();

  // Hears each notice as it is shown (UI thread).
  std::function<void(Where where, const std::string& text)> OnShown;

 private:
  void Show();

  std::function<QSystemTrayIcon*()> FTrayIcon;
  std::unique_ptr<QObject> FContext;  // queued showings die with it
  std::vector<QPointer<QMessageBox>> FBoxes;
  QMessageBox* FFinalBox = nullptr;  // the box TellBeforeEnd waits on (UI thread)
  std::atomic<bool> FDismissed{false};
  std::mutex FMutex;
  std::set<std::string> FTold;
  std::vector<std::string> FPending;
};

}  // namespace pw
