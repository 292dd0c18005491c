// The UI backend in plain Win32: a hidden application window of class "TApplication" (the
// single-instance rendezvous and, while a form is shown, the task-bar button), one window per
// form, and native controls at the positions the portable objects hold. The main form's
// window also takes the notices of joysticks coming and going (the system's broadcast, and
// the joystick driver's raw-input notices through DeviceNotice), and the form gets one
// WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) for each burst of them (RescanSchedule).
#pragma once

#include <memory>
#include <string>

#include "platform/rescan_schedule.h"
#include "ui/ui_backend.h"

namespace pw {

class Win32UiBackend : public UiBackend {
 public:
  // Made on the UI thread: that thread's queue is the one Run, Quit and every window use.
  explicit Win32UiBackend(RescanTiming rescans = {});
  ~Win32UiBackend() override;
  Win32UiBackend(const Win32UiBackend&) = delete;
  Win32UiBackend& operator=(const Win32UiBackend&) = delete;

  int PixelsPerInch() override;
  int ScreenWidth() override;
  int ScreenHeight() override;
  void FrameExtents(const TForm& form, int& extraWidth, int& extraHeight) override;

  void FormChanged(TForm& form, Change what) override;
  void ControlChanged(TControl& control, Change what) override;
  HWND FormHandle(TForm& form) override;
  void BringToFront(TForm& form) override;
  void DefaultHandler(TForm& form, TMessage& message) override;

  // Created with an empty caption, so that a starting copy never finds itself.
  HWND ApplicationHandle() override;
  HICON ApplicationIcon() override;

  void Run(TApplication& app) override;
  void Quit() override;
  void ProcessMessages() override;

  void Popup(TPopupMenu& menu, int x, int y) override;
  void ShowError(const std::string& caption, const std::string& message) override;
  void Wake(TForm& form) override;
  void Highlight(TSpeedButton& button, int milliseconds) override;
  // Whether a speed button shows a highlight now.
  bool Lit(const TComponent& control) const;

  // The native window of a control, 0 while its form has none.
  HWND ControlHandle(const TComponent& control) const;
  // The window that takes the device notices (the main form's), 0 while there is none.
  HWND DeviceNoticeWindow() const;
  // From any thread, without waiting: a joystick or game pad came or went. The main form's
  // window hears of it as a raw-input device notice; before there is one, the discovery at
  // its start looks anyway.
  void DeviceNotice();
  // Whether a rescan of the devices is planned: a burst gathering, or its follow-up.
  bool RescanPlanned() const;

  struct Impl;  // the native side; named here so that its records can point back to it

 protected:
  void ApplyApplicationTitle(const std::string& title) override;

 private:
  std::unique_ptr<Impl> F;
};

}  // namespace pw
