// The headless UI backend: no screen, but real state and a real message loop. It keeps what
// it was told of every form and control (what a screen would show), runs a queue that any
// thread may post to, and lets a test act as the user: clicks, typed characters, the close
// box, messages to a form's window, the items of an open popup menu. Every user action runs
// through TApplication::Deliver, so what a handler raises reaches the error box and the
// loop goes on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ui/form_handles.h"
#include "ui/forms.h"
#include "ui/ui_backend.h"

namespace pw {

class TSpeedButton;
class TPopupMenu;

class HeadlessUi : public UiBackend {
 public:
  // What the backend was last told of a form or control.
  struct View {
    std::string caption;
    int left = 0, top = 0;
    int width = 0, height = 0;  // forms: the client size
    bool visible = false;
    bool enabled = true;
    bool down = false;
    std::vector<std::string> items;
    int itemIndex = -1;
    bool autoSize = true;
    TFormBorderStyle borderStyle = TFormBorderStyle::bsSizeable;
    // Speed buttons: how often a highlight was drawn, and for how long the last one.
    int highlights = 0;
    int highlightMs = 0;
  };
  struct ErrorBox {
    std::string caption;
    std::string message;
  };
  struct PopupRecord {
    const TPopupMenu* menu;  // identity only: the menu may be gone
    std::vector<std::string> items;
    int x, y;
  };
  struct DefaultMessage {
    HWND hWnd;
    TMessage message;
  };

  HeadlessUi() = default;
  ~HeadlessUi() override = default;

  // --- screen ---
  void SetPixelsPerInch(int ppi) { FPixelsPerInch = ppi; }
  void SetScreenSize(int width, int height);
  void SetFrameExtents(int extraWidth, int extraHeight);
  void SetApplicationIcon(HICON icon) { FIcon = icon; }
  // The application window's handle; set before the application asks for it.
  void SetApplicationHandle(HWND hWnd) { FApplicationHandle = hWnd; }

  // Called on the UI thread whenever Run finds the queue empty, before it waits.
  std::function<void()> OnIdle;

  // --- the queue (any thread) ---
  void Post(std::function<void()> action);
  void PostTo(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

  // --- the user (UI thread, at once) ---
  // False, and nothing happens, when the control cannot be reached: it, or its form, is
  // hidden, or it is disabled.
  bool Click(TSpeedButton& button);
  // A character typed into a visible form (WM_CHAR).
  bool Type(TForm& form, char key);
  bool PressCloseBox(TForm& form);
  // Picks an item of the open popup menu by its caption; the menu closes either way.
  bool ChooseMenuItem(std::string_view caption);
  void DismissPopup();
  // A message sent to a form's window; 0 when no form has that handle.
  LRESULT Send(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

  // --- what there is to see (UI thread) ---
  const View* ViewOf(const TComponent& component) const;
  // A form or control that exists now, by name.
  template <class T>
  T* Find(std::string_view name) const {
    for (const auto& [component, view] : FViews) {
      auto* found = dynamic_cast<T*>(component);
      if (found != nullptr && found->Name() == name) return found;
    }
    return nullptr;
  }
  TForm* FormFromHandle(HWND hWnd) const;
  TForm* MainForm() const;
  TPopupMenu* OpenPopup() const { return FOpenPopup; }
  int FrontCount(const TForm& form) const;

  // --- what happened (any thread, once the UI thread is done with it) ---
  std::vector<ErrorBox> Errors() const;
  std::vector<PopupRecord> Popups() const;
  std::vector<DefaultMessage> DefaultHandled() const;
  std::string ApplicationTitle() const;
  // How often Wake has been called.
  std::uint64_t Wakes() const { return FWakes.load(std::memory_order_relaxed); }
  // Whether Wake has been called count times in all within limit.
  bool WaitForWakes(std::uint64_t count, std::chrono::milliseconds limit) const;

  // --- UiBackend ---
  int PixelsPerInch() override { return FPixelsPerInch; }
  int ScreenWidth() override { return FScreenWidth; }
  int ScreenHeight() override { return FScreenHeight; }
  void FrameExtents(const TForm& form, int& extraWidth, int& extraHeight) override;
  void FormChanged(TForm& form, Change what) override;
  void ControlChanged(TControl& control, Change what) override;
  HWND FormHandle(TForm& form) override;
  void BringToFront(TForm& form) override;
  void DefaultHandler(TForm& form, TMessage& message) override;
  HWND ApplicationHandle() override { return FApplicationHandle; }
  HICON ApplicationIcon() override { return FIcon; }
  void Run(TApplication& app) override;
  void Quit() override;
  void ProcessMessages() override;
  void Popup(TPopupMenu& menu, int x, int y) override;
  void ShowError(const std::string& caption, const std::string& message) override;
  // Wakes are delivered by Run and ProcessMessages, before the queued items.
  void Wake(TForm& form) override;
  void Highlight(TSpeedButton& button, int milliseconds) override;

 protected:
  void ApplyApplicationTitle(const std::string& title) override;

 private:
  struct Item {
    bool quit;
    std::function<void()> action;
  };

  // What forms and controls both show; bounds: left, top, width, height.
  static void Show(View& view, Change what, const std::string& caption, bool visible,
                   const std::array<int, 4>& bounds);
  // Runs a user action through the application's Deliver.
  void Act(const std::function<void()>& action);
  // Takes the next item, waiting for one when wait is set; false when there is none.
  bool Next(Item& item, bool wait);
  // Calls WakeUp of the forms woken since the last time; false when there was none.
  bool DeliverWakes();

  int FPixelsPerInch = 120;
  int FScreenWidth = 1920, FScreenHeight = 1080;
  int FExtraWidth = 8, FExtraHeight = 30;
  HICON FIcon = 0x4D41;
  HWND FApplicationHandle = 0x100;

  // UI thread only.
  TApplication* FApp = nullptr;
  std::map<TComponent*, View, std::less<>> FViews;
  FormHandles FHandles;
  std::map<const TComponent*, int> FFrontCounts;
  std::vector<TComponent*> FForms;  // live forms
  TPopupMenu* FOpenPopup = nullptr;
  const TForm* FOpenPopupForm = nullptr;
  bool FQuitSeen = false;

  // Shared between threads.
  mutable std::mutex FMutex;
  mutable std::condition_variable FCond;
  std::deque<Item> FQueue;
  std::vector<ErrorBox> FErrors;
  std::vector<PopupRecord> FPopups;
  std::vector<DefaultMessage> FDefaultHandled;
  std::string FTitle;
  // Forms woken and not yet called, with room enough for every form a test makes: a wake
  // must not allocate.
  std::array<TForm*, 8> FWoken{};
  std::atomic<std::uint64_t> FWakes{0};
};

}  // namespace pw
