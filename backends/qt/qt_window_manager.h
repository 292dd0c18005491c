// Window management on Linux with Qt: the program's own forms, the pointer, the beep, and
// the single-instance rendezvous behind FindWindowA("TApplication", title). The running
// copy listens from the moment its application takes its title, so a starting copy never
// finds itself; a second start's handle stands for the connection to the running copy,
// and IsIconic, ShowWindow(SW_RESTORE) and SetForegroundWindow on it become requests.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/linux/linux_single_instance.h"
#include "platform/problem_report.h"
#include "platform/window_manager.h"

namespace pw {

class QtUiBackend;

class QtWindowManager : public WindowManager {
 public:
  // The rendezvous lives in PrivateRuntimeDir() unless dir names another private directory;
  // without one, in AbstractRendezvousDir(); where its path is too long for a socket, at
  // AbstractNameFor() that path.
  // report hears where the rendezvous cannot be as it should (UI thread, each time it is
  // met); startEnds, why a start gives way without a running copy that answers (UI thread,
  // at each request to that copy), for the program to show before the start ends; without
  // it, report does.
  explicit QtWindowManager(QtUiBackend& ui, std::string dir = {}, ProblemReport report = {},
                           std::optional<ProblemReport> startEnds = {});
  ~QtWindowManager() override;

  HWND FindWindowA(const char* lpClassName, const char* lpWindowName) override;
  BOOL IsIconic(HWND hWnd) override;
  BOOL ShowWindow(HWND hWnd, int nCmdShow) override;
  BOOL SetForegroundWindow(HWND hWnd) override;
  BOOL BringWindowToTop(HWND hWnd) override;
  BOOL GetCursorPos(POINT* lpPoint) override;
  BOOL MessageBeep(UINT uType) override;
  // Listens at the title's rendezvous.
  void ApplicationTitled(const std::string& title) override;

  // Where the socket for a title is.
  std::string RendezvousPath(const std::string& title) const;

 private:
  void Listen(const std::string& title);
  void AcceptWaiting();
  void DropPeer(int peer);
  void DropIdlePeers();
  bool Answer(InstanceRequest request);
  // Why the rendezvous is not where the directory is, if it is not.
  std::string WhereProblem(const std::string& path) const;
  // Connects to the copy at path, waiting a while for one that is busy; whether a copy holds
  // it, connected or not.
  bool ReachCopy(InstanceClient& client, const std::string& path);
  HWND FindByAbstractName(const std::string& path);
  // problem: why this start ends without a copy that answers, or "" for a connected one.
  HWND Remember(std::unique_ptr<InstanceClient> client, std::string problem);
  bool IsRemote(HWND hWnd) const { return FRemotes.count(hWnd) != 0; }
  // Asks the copy behind a remote handle; a copy that does not answer is not asked again.
  bool AskRemote(HWND hWnd, InstanceRequest request);

  QtUiBackend& FUi;
  ProblemReport FReport;
  ProblemReport FStartEnds;
  std::string FDir;
  std::string FProblem;
  std::string FListeningTitle;
  InstanceLock FLock;
  InstanceServer FServer;
  std::unique_ptr<QSocketNotifier> FListenNotifier;
  std::map<int, std::unique_ptr<QSocketNotifier>> FPeerNotifiers;
  std::unique_ptr<QTimer> FIdleTimer;
  struct RemoteCopy {
    std::unique_ptr<InstanceClient> client;
    std::string problem;
  };
  std::map<HWND, RemoteCopy> FRemotes;
  HWND FNextRemote = 0x7F000000;
};

}  // namespace pw
