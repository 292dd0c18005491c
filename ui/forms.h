// Forms and the application object.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/platform.h"
#include "platform/wintypes.h"
#include "ui/controls.h"
#include "ui/exception.h"

namespace pw {

class TApplication;
class UiBackend;
enum class Change;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TPosition { poDesigned, poDefault, poScreenCenter };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -13;
  int Charset = 1;  // DEFAULT_CHARSET
};

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

class TForm : public TComponent {
 public:
  // owner is the application object.
  explicit TForm(TApplication* owner);
  ~TForm() override;

  TApplication* Application() const { return FApplication; }
  UiBackend& Backend() const;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(std::string caption);
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle style);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition position) { FPosition = position; }
  TFont& Font() { return FFont; }

  // Outer position; the client size is what the controls see.
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  void SetLeftTop(int left, int top);  // also where the user moved the window to
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  void SetClientWidth(int width);
  void SetClientHeight(int height);
  int Width() const;   // client width plus frame
  int Height() const;  // client height plus frame
  // Scales a size designed at 120 pixels per inch to the screen.
  int Scale(int designed) const;

  bool Visible() const { return FVisible; }
  // Makes the form visible and raises it; the first showing of a centred form centres it.
  void Show();
  void Hide();
  // Close query, OnClose, then: the main form ends the application, another form hides.
  void Close();

  HWND Handle();
  bool HandleAllocated() const { return FHandle != 0; }

  // Every message the form receives passes through here.
  virtual void Dispatch(TMessage& Message);
  // Sends a message to the form at once, as SendMessage would.
  LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
  // A character typed into the form (Windows-1252 byte): fires OnKeyPress.
  void KeyPress(char key);

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;  // after the form became visible
  TNotifyEvent OnHide;  // after it was hidden
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TKeyPressEvent OnKeyPress;

  // Fires OnCreate; an exception from it is shown and swallowed.
  void AfterConstruction();

  // Runs on the UI thread some time after Backend().Wake(*this), once for any number of
  // wakes made before it starts.
  virtual void WakeUp() {}
  // The process ends now, without the rest of the loop and without the teardown (see
  // TApplication::ProcessEnds): finish here what must outlive it. Nothing can be shown.
  virtual void ProcessEnds() {}

 protected:
  void Changed(Change what);

 private:
  TApplication* FApplication;
  std::string FCaption;
  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TPosition FPosition = TPosition::poDesigned;
  TFont FFont;
  int FLeft = 0, FTop = 0, FClientWidth = 0, FClientHeight = 0;
  bool FVisible = false;
  bool FShownOnce = false;
  HWND FHandle = 0;
};

class TApplication : public TComponent {
 public:
  // platform.ui is the backend; forms take the rest of the platform from here.
  explicit TApplication(const Platform& platform);
  ~TApplication() override;  // destroys the forms, the main form last

  UiBackend& Backend() const { return FBackend; }
  const Platform& GetPlatform() const { return FPlatform; }

  void Initialize() {}
  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string title);
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool show) { FShowMainForm = show; }
  TForm* MainForm() const { return FMainForm; }
  HWND Handle();
  HICON Icon();

  // Makes a form owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    reference = nullptr;
    T* form = new T(this);
    reference = form;
    form->AfterConstruction();
    if (FMainForm == nullptr) {
      form->Handle();
      FMainForm = form;
    }
  }

  // The message loop, until Terminate.
  void Run();
  void Terminate();
  // Told by the backend when the process ends from inside the loop, on the thread that
  // ends it (the X server went: Qt calls exit), or may be ended at any moment once this
  // returns (Windows' WM_ENDSESSION): each form's ProcessEnds, the main form first.
  void ProcessEnds();
  bool Terminated() const { return FTerminated; }
  void ProcessMessages();

  // Runs a user action (click, key, message) and shows what it raises in the error box.
  void Deliver(const std::function<void()>& action);
  // Shows the exception being handled (call inside a catch block).
  void HandleException(TObject* Sender);
  void ShowException(const std::exception& e);

 private:
  Platform FPlatform;
  UiBackend& FBackend;
  std::string FTitle;
  bool FShowMainForm = true;
  bool FTerminated = false;
  TForm* FMainForm = nullptr;
};

}  // namespace pw
