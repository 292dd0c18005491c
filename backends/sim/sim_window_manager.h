// Top-level windows by class and title, with every call recorded in order; the pointer
// position is set by the test, beeps are recorded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_manager.h"
#include "platform/wintypes.h"

namespace pw {

class SimWindowManager : public WindowManager {
 public:
  enum class Op {
    FindWindowA,
    IsIconic,
    ShowWindow,
    SetForegroundWindow,
    BringWindowToTop,
    GetCursorPos,
    MessageBeep
  };
  struct Call {
    Op op;
    HWND hWnd;                             // 0 for FindWindowA, GetCursorPos and MessageBeep
    long long arg;                         // nCmdShow, uType; 0 otherwise
    std::optional<std::string> className;  // FindWindowA: the class asked for, none for any
    std::string title;                     // FindWindowA: the title asked for
  };

  // A visible, not minimised window; handles start at 0x100 and are never 0.
  HWND AddWindow(std::string title, std::string className = {});
  void RemoveWindow(HWND hWnd);
  void SetIconic(HWND hWnd, bool iconic);
  void SetCursor(POINT point);

  bool Iconic(HWND hWnd) const;
  bool Visible(HWND hWnd) const;
  HWND Foreground() const;
  HWND Top() const;
  std::vector<Call> Calls() const;
  std::vector<UINT> Beeps() const;
  void ClearCalls();

  HWND FindWindowA(const char* lpClassName, const char* lpWindowName) override;
  BOOL IsIconic(HWND hWnd) override;
  BOOL ShowWindow(HWND hWnd, int nCmdShow) override;
  BOOL SetForegroundWindow(HWND hWnd) override;
  BOOL BringWindowToTop(HWND hWnd) override;
  BOOL GetCursorPos(POINT* lpPoint) override;
  BOOL MessageBeep(UINT uType) override;
  // Recorded in Titles, not in Calls.
  void ApplicationTitled(const std::string& title) override;
  // Each title the application was given, in order.
  std::vector<std::string> Titles() const;

 private:
  struct Window {
    HWND handle;
    std::string className;
    std::string title;
    bool iconic = false;
    bool visible = true;
  };
  Window* Find(HWND hWnd);
  const Window* Find(HWND hWnd) const;

  mutable std::mutex FMutex;
  std::vector<Window> FWindows;
  std::vector<Call> FCalls;
  std::vector<std::string> FTitles;
  HWND FNext = 0x100;
  HWND FForeground = 0;
  HWND FTop = 0;
  POINT FCursor{0, 0};
};

}  // namespace pw
