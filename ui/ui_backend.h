// What a UI backend (Qt, Win32, headless) provides to the portable UI classes. The classes
// keep all state; a backend draws it, is told of every change, and hands user actions back
// through TApplication::Deliver so that an exception in a handler reaches the error box.
#pragma once

#include <functional>
#include <string>

#include "platform/wintypes.h"
#include "ui/controls.h"

namespace pw {

class TApplication;
class TComponent;
class TControl;
class TForm;
class TPopupMenu;
class TSpeedButton;

enum class Change {
  Created,  // the control exists now (a form before its controls)
  Caption,  // caption or text
  Bounds,   // position or size (forms: client size)
  Visible,
  Enabled,
  Down,       // speed buttons
  Items,      // combo box list
  ItemIndex,  // combo box selection
  Style,      // form border style, label auto-size
  Destroyed,  // about to go; the object is still whole
};

// A visitor for one change of a control: Changed(property) holds for the property that
// changed, and for every property when the control was just made.
class ControlChangeVisitor : public ControlVisitor {
 public:
  explicit ControlChangeVisitor(Change what) : FWhat(what) {}

 protected:
  bool Changed(Change property) const { return FWhat == Change::Created || FWhat == property; }

 private:
  Change FWhat;
};

class UiBackend {
 public:
  virtual ~UiBackend() = default;

  // Screen metrics, in pixels of the running screen.
  virtual int PixelsPerInch() = 0;
  virtual int ScreenWidth() = 0;
  virtual int ScreenHeight() = 0;
  // Width and height the frame of a form adds to its client area.
  virtual void FrameExtents(const TForm& form, int& extraWidth, int& extraHeight) = 0;

  // A form is told it was created before its controls are.
  virtual void FormChanged(TForm& form, Change what) = 0;
  // control is one of the controls of controls.h; ControlVisitor tells which.
  virtual void ControlChanged(TControl& control, Change what) = 0;
  // The native window of a form, made on first request; stays the same while the form lives.
  virtual HWND FormHandle(TForm& form) = 0;
  virtual void BringToFront(TForm& form) = 0;
  // What the portable dispatch leaves unhandled (Win32: DefWindowProc).
  virtual void DefaultHandler(TForm& form, TMessage& message) = 0;

  // The hidden application window: on Windows the single-instance rendezvous.
  virtual HWND ApplicationHandle() = 0;
  // Gives the application its title (TApplication::SetTitle then tells the window manager).
  void SetApplicationTitle(const std::string& title) { ApplyApplicationTitle(title); }
  virtual HICON ApplicationIcon() = 0;

  // Runs the UI thread's message loop until Quit.
  virtual void Run(TApplication& app) = 0;
  // Ends Run once the messages already queued are handled. Safe from any thread.
  virtual void Quit() = 0;
  // Handles the UI thread's pending messages and returns.
  virtual void ProcessMessages() = 0;

  // Opens the menu with its top left corner at x, y (screen); a chosen item is clicked
  // through TApplication::Deliver.
  virtual void Popup(TPopupMenu& menu, int x, int y) = 0;
  // The menu the form pops up at a right press on its tray icon, told before the icon is
  // added (nullptr: none). A tray whose host draws an icon's menu itself shows this one;
  // the others leave it to the form.
  virtual void SetTrayMenu(TForm& /*form*/, TPopupMenu* /*menu*/) {}
  // The standard error box: stop icon, OK button.
  virtual void ShowError(const std::string& caption, const std::string& message) = 0;

  // Has the UI thread call form.WakeUp() soon. Any thread; it neither allocates nor waits
  // for the UI thread, so the polling worker may call it. A form gone by then gets nothing.
  virtual void Wake(TForm& form) = 0;
  // Lights button up for about milliseconds, drawn over it; its Down state is not touched.
  virtual void Highlight(TSpeedButton& button, int milliseconds) = 0;

 protected:
  // The backend's part of SetApplicationTitle.
  virtual void ApplyApplicationTitle(const std::string& title) = 0;
};

}  // namespace pw
