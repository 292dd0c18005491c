/*
 * Gives forms and the application that owns them their behaviour and leaves the drawing to a
 * backend. A setter stores the new value before it reports the kind of change, so the backend can
 * read the current state from the form. Messages enter a form through Dispatch, and exceptions
 * caught by Deliver or AfterConstruction end in the error box by way of HandleException. The
 * application must outlive its forms, which reach the backend through it even in their destructor.
 */
#include "ui/forms.h"

#include <algorithm>

#include "platform/window_manager.h"
#include "ui/ui_backend.h"

namespace pw {

// --- TForm ----------------------------------------------------------------------------------

TForm::TForm(TApplication* owner) : TComponent(owner), FApplication(owner) {
  // A derived form's own members don't exist yet, so the backend may rely on the TForm part alone.
  Backend().FormChanged(*this, Change::Created);
}

TForm::~TForm() {
  // Controls go before the window they sit on.
  DestroyComponents();
  Backend().FormChanged(*this, Change::Destroyed);
}

UiBackend& TForm::Backend() const {
  return FApplication->Backend();
}

void TForm::Changed(enum Change what) {
  Backend().FormChanged(*this, what);
}

void TForm::SetCaption(std::string caption) {
  FCaption = std::move(caption);
  Changed(Change::Caption);
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  FBorderStyle = style;
  Changed(Change::Style);
}

void TForm::SetLeftTop(int left, int top) {
  FLeft = left;
  FTop = top;
  Changed(Change::Bounds);
}

void TForm::SetClientWidth(int width) {
  FClientWidth = width;
  Changed(Change::Bounds);
}

void TForm::SetClientHeight(int height) {
  FClientHeight = height;
  Changed(Change::Bounds);
}

int TForm::Width() const {
  int w = 0, h = 0;
  Backend().FrameExtents(*this, w, h);
  return FClientWidth + w;
}

int TForm::Height() const {
  int w = 0, h = 0;
  Backend().FrameExtents(*this, w, h);
  return FClientHeight + h;
}

int TForm::Scale(int designed) const {
  // MulDiv: rounded, as Windows scales form descriptions.
  const long long ppi = Backend().PixelsPerInch();
  const long long v = static_cast<long long>(designed) * ppi;
  // Division truncates towards zero, so half the divisor is added away from zero first: at 96
  // pixels per inch 7 gives 672, then 732 / 120 = 6, and -7 gives -6.
  return static_cast<int>(v >= 0 ? (v + 60) / 120 : (v - 60) / 120);
}

void TForm::Show() {
  if (!FShownOnce) {
    FShownOnce = true;
    if (FPosition == TPosition::poScreenCenter) {
      // A form larger than the screen starts at 0, which keeps its top left corner in view.
      FLeft = std::max(0, (Backend().ScreenWidth() - Width()) / 2);
      FTop = std::max(0, (Backend().ScreenHeight() - Height()) / 2);
      Changed(Change::Bounds);
    }
  }
  const bool appeared = !FVisible;
  if (appeared) {
    FVisible = true;
    Changed(Change::Visible);
  }
  Backend().BringToFront(*this);
  // Fires last, once the form is visible and raised; showing a form that is already visible only
  // raises it.
  if (appeared && OnShow) OnShow(this);
}

void TForm::Hide() {
  if (!FVisible) return;
  FVisible = false;
  Changed(Change::Visible);
  if (OnHide) OnHide(this);
}

// Either handler can keep the form open: OnCloseQuery by clearing canClose, OnClose by setting
// caNone.
void TForm::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return;
  if (FApplication->MainForm() == this)
    FApplication->Terminate();
  else
    Hide();
}

HWND TForm::Handle() {
  if (FHandle == 0) FHandle = Backend().FormHandle(*this);
  return FHandle;
}

void TForm::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CLOSE:
      Close();
      break;
    case WM_CHAR:
      KeyPress(static_cast<char>(Message.WParam & 0xFF));
      break;
    default:
      Backend().DefaultHandler(*this, Message);
  }
}

LRESULT TForm::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The result stays 0 unless a Dispatch override or the backend's default handler sets it.
  TMessage m{msg, wParam, lParam, 0};
  Dispatch(m);
  return m.Result;
}

void TForm::KeyPress(char key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

// Kept out of the constructor so that an OnCreate assigned by a derived constructor is in place.
// During the first form's OnCreate, MainForm() is still null.
void TForm::AfterConstruction() {
  if (!OnCreate) return;
  try {
    OnCreate(this);
  } catch (...) {
    FApplication->HandleException(this);
  }
}

// --- TApplication ---------------------------------------------------------------------------

TApplication::TApplication(const Platform& platform)
    : TComponent(nullptr), FPlatform(platform), FBackend(*platform.ui) {}

TApplication::~TApplication() {
  // The main form was created first and goes last.
  DestroyComponents();
}

void TApplication::SetTitle(std::string title) {
  FTitle = std::move(title);
  FBackend.SetApplicationTitle(FTitle);
  if (FPlatform.windows != nullptr) FPlatform.windows->ApplicationTitled(FTitle);
}

HWND TApplication::Handle() {
  return FBackend.ApplicationHandle();
}

HICON TApplication::Icon() {
  return FBackend.ApplicationIcon();
}

void TApplication::Run() {
  if (FShowMainForm && FMainForm != nullptr) FMainForm->Show();
  // Showing the main form runs OnShow, which may already have called Terminate; the loop is then
  // not entered.
  if (!FTerminated) FBackend.Run(*this);
}

void TApplication::Terminate() {
  FTerminated = true;
  FBackend.Quit();
}

void TApplication::ProcessEnds() {
  if (FMainForm != nullptr) FMainForm->ProcessEnds();
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* form = dynamic_cast<TForm*>(Components(i)); form != nullptr && form != FMainForm)
      form->ProcessEnds();
}

void TApplication::ProcessMessages() {
  FBackend.ProcessMessages();
}

void TApplication::Deliver(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    HandleException(this);
  }
}

void TApplication::HandleException(TObject* /*Sender*/) {
  try {
    // Rethrows the exception in flight to sort it by type; with none active, the process would
    // terminate.
    throw;
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception("Unknown error"));
  }
}

void TApplication::ShowException(const std::exception& e) {
  std::string message = e.what();
  // The standard box ends the message with a full stop.
  if (!message.empty() && message.back() != '.') message += '.';
  // "Disk full" is shown as "Disk full.", while an empty message stays empty.
  FBackend.ShowError(FTitle, message);
}

}  // namespace pw
