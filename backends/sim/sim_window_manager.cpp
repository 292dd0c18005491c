/*
 * Keeps a vector of simulated windows and answers window-manager calls from it. Every public
 * method holds FMutex for its whole body, so none may call another: the mutex is not recursive.
 * The overrides that log to FCalls do so before they check their arguments, so a call that fails
 * is still in the log. The getters return copies, which later calls do not change.
 */
#include "backends/sim/sim_window_manager.h"

#include <algorithm>

namespace pw {

// The caller must hold FMutex. The result points into FWindows, so adding or removing a window can
// leave it dangling; use it only under the same lock.
SimWindowManager::Window* SimWindowManager::Find(HWND hWnd) {
  for (Window& w : FWindows)
    if (w.handle == hWnd) return &w;
  return nullptr;
}

const SimWindowManager::Window* SimWindowManager::Find(HWND hWnd) const {
  for (const Window& w : FWindows)
    if (w.handle == hWnd) return &w;
  return nullptr;
}

HWND SimWindowManager::AddWindow(std::string title, std::string className) {
  std::lock_guard<std::mutex> lock(FMutex);
  // The number only grows, so a removed window's handle is not given out again: 0x100, then 0x101,
  // even if the first is gone by then.
  const HWND h = FNext++;
  FWindows.push_back({h, std::move(className), std::move(title)});
  return h;
}

void SimWindowManager::RemoveWindow(HWND hWnd) {
  std::lock_guard<std::mutex> lock(FMutex);
  std::erase_if(FWindows, [&](const Window& w) { return w.handle == hWnd; });
}

void SimWindowManager::SetIconic(HWND hWnd, bool iconic) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (Window* w = Find(hWnd)) w->iconic = iconic;
}

void SimWindowManager::SetCursor(POINT point) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCursor = point;
}

bool SimWindowManager::Iconic(HWND hWnd) const {
  std::lock_guard<std::mutex> lock(FMutex);
  const Window* w = Find(hWnd);
  return w != nullptr && w->iconic;
}

bool SimWindowManager::Visible(HWND hWnd) const {
  std::lock_guard<std::mutex> lock(FMutex);
  const Window* w = Find(hWnd);
  return w != nullptr && w->visible;
}

HWND SimWindowManager::Foreground() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FForeground;
}

HWND SimWindowManager::Top() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FTop;
}

std::vector<SimWindowManager::Call> SimWindowManager::Calls() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FCalls;
}

std::vector<UINT> SimWindowManager::Beeps() const {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<UINT> beeps;
  // Picked out of the call log rather than stored apart, so ClearCalls empties this list too.
  for (const Call& c : FCalls)
    if (c.op == Op::MessageBeep) beeps.push_back(static_cast<UINT>(c.arg));
  return beeps;
}

void SimWindowManager::ClearCalls() {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.clear();
}

HWND SimWindowManager::FindWindowA(const char* lpClassName, const char* lpWindowName) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.push_back({Op::FindWindowA, 0, 0,
                    lpClassName != nullptr ? std::optional<std::string>(lpClassName) : std::nullopt,
                    lpWindowName != nullptr ? lpWindowName : ""});
  // A null class or title matches any, and the window added first wins. Text must match exactly,
  // case included, and hidden or minimised windows are found as well.
  for (const Window& w : FWindows) {
    if (lpClassName != nullptr && w.className != lpClassName) continue;
    if (lpWindowName != nullptr && w.title != lpWindowName) continue;
    return w.handle;
  }
  return 0;
}

BOOL SimWindowManager::IsIconic(HWND hWnd) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.push_back({Op::IsIconic, hWnd, 0, {}, {}});
  const Window* w = Find(hWnd);
  return w != nullptr && w->iconic;
}

BOOL SimWindowManager::ShowWindow(HWND hWnd, int nCmdShow) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.push_back({Op::ShowWindow, hWnd, nCmdShow, {}, {}});
  Window* w = Find(hWnd);
  if (w == nullptr) return 0;
  // The result tells of the state before the call, not of success: hiding a new window twice
  // returns 1, then 0. An unknown handle also gives 0.
  const BOOL wasVisible = w->visible;
  if (nCmdShow == SW_HIDE) {
    w->visible = false;
  } else {
    w->visible = true;
    // Other show commands, such as SW_SHOW, leave a minimised window minimised.
    if (nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL) w->iconic = false;
  }
  return wasVisible;
}

BOOL SimWindowManager::SetForegroundWindow(HWND hWnd) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.push_back({Op::SetForegroundWindow, hWnd, 0, {}, {}});
  if (Find(hWnd) == nullptr) return 0;
  // Independent of FTop: a window made foreground is not thereby reported by Top.
  FForeground = hWnd;
  return 1;
}

BOOL SimWindowManager::BringWindowToTop(HWND hWnd) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.push_back({Op::BringWindowToTop, hWnd, 0, {}, {}});
  if (Find(hWnd) == nullptr) return 0;
  FTop = hWnd;
  return 1;
}

BOOL SimWindowManager::GetCursorPos(POINT* lpPoint) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.push_back({Op::GetCursorPos, 0, 0, {}, {}});
  if (lpPoint == nullptr) return 0;
  *lpPoint = FCursor;
  return 1;
}

BOOL SimWindowManager::MessageBeep(UINT uType) {
  std::lock_guard<std::mutex> lock(FMutex);
  FCalls.push_back({Op::MessageBeep, 0, uType, {}, {}});
  return 1;
}

void SimWindowManager::ApplicationTitled(const std::string& title) {
  std::lock_guard<std::mutex> lock(FMutex);
  // Kept apart from FCalls, so titles outlast ClearCalls.
  FTitles.push_back(title);
}

std::vector<std::string> SimWindowManager::Titles() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FTitles;
}

}  // namespace pw
