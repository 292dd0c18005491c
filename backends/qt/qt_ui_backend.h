// The Qt 6 Widgets backend of the UI classes: a form is a top-level QWidget, its controls
// are child widgets at the positions the portable objects hold, the popup menu is a QMenu.
// The portable objects keep all state; this draws it and hands every user action back
// through TApplication::Deliver. Lives on the thread that made the QApplication.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/form_handles.h"
#include "ui/forms.h"
#include "ui/ui_backend.h"

namespace pw {

class QtUiBackend : public UiBackend {
 public:
  // A QApplication must exist.
  QtUiBackend();
  ~QtUiBackend() override;

  // --- what the window manager and the tray reach (UI thread) ---
  TForm* FormFromHandle(HWND hWnd) const;
  std::vector<TForm*> Forms() const;
  // The native widget of a form or control; nullptr when it has none.
  QWidget* WidgetOf(const TComponent& component) const;
  QIcon Icon(HICON icon) const;
  // Sends a message to a form's window once the current event is handled, as the shell
  // posts a tray message; a form gone by then gets nothing.
  void PostToForm(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // Shows a form through the portable Show, later, as a user action.
  void PostShow(HWND hWnd);
  // The tray menu a form told (SetTrayMenu), or nullptr.
  TPopupMenu* TrayMenu(HWND hWnd) const;
  // Clicks item index of that menu later, as a user action; a form or item gone by then
  // gets nothing.
  void PostTrayMenuClick(HWND hWnd, std::size_t index);
  // The application's visible forms: whether one is minimised; restore them (un-minimise
  // and raise), false when no form is visible.
  bool VisibleFormMinimized() const;
  bool RestoreVisibleForms();
  void RestoreForm(TForm& form);

  // --- UiBackend ---
  int PixelsPerInch() override;
  int ScreenWidth() override;
  int ScreenHeight() override;
  void FrameExtents(const TForm& form, int& extraWidth, int& extraHeight) override;
  void FormChanged(TForm& form, Change what) override;
  void ControlChanged(TControl& control, Change what) override;
  HWND FormHandle(TForm& form) override;
  void BringToFront(TForm& form) override;
  void DefaultHandler(TForm& form, TMessage& message) override;
  HWND ApplicationHandle() override { return kApplicationHandle; }
  HICON ApplicationIcon() override { return kApplicationIcon; }
  void Run(TApplication& app) override;
  void Quit() override;
  void ProcessMessages() override;
  void Popup(TPopupMenu& menu, int x, int y) override;
  void SetTrayMenu(TForm& form, TPopupMenu* menu) override;
  void ShowError(const std::string& caption, const std::string& message) override;
  void Wake(TForm& form) override;
  void Highlight(TSpeedButton& button, int milliseconds) override;
  // The highlight over a speed button while it is lit; nullptr otherwise.
  QWidget* HighlightOf(const TSpeedButton& button) const;

  static constexpr HWND kApplicationHandle = 0x100;
  static constexpr HICON kApplicationIcon = 0x1C0;

 protected:
  void ApplyApplicationTitle(const std::string& title) override;

 private:
  void CreateWidget(TControl& control);
  void UpdateForm(TForm& form, QWidget& widget, Change what);
  void UpdateControl(TControl& control, QWidget& widget, Change what);
  void ApplyFormStyle(TForm& form, QWidget& widget);
  void ApplyFormFont(TForm& form);
  void DeliverWakes();

  QIcon FIcon;
  std::map<const TComponent*, QPointer<QWidget>> FWidgets;
  FormHandles FHandles;
  std::map<const TForm*, TPopupMenu*> FTrayMenus;
  std::vector<TForm*> FForms;
  bool FApplying = false;  // while the backend itself changes widgets: no echo to the objects
  // Shared with a queued quit, which may run after this backend is gone or its loop ended:
  // exit outside the loop would make every later nested loop (a menu, a message box)
  // return at once.
  struct QuitState {
    std::atomic<bool> requested{false};
    bool running = false;  // UI thread only
    // Error boxes open now (UI thread only): a quit closes them, as a log-off does not wait
    // for a person to dismiss one.
    std::vector<QPointer<QWidget>> boxes;
  };
  std::shared_ptr<QuitState> FQuit = std::make_shared<QuitState>();
  // Wake writes the form's address into this pipe (no allocation, never blocks); its read
  // end is watched on the UI thread.
  int FWakePipe[2] = {-1, -1};
  QSocketNotifier* FWakeNotifier = nullptr;
};

}  // namespace pw
