#include "backends/win32/win32_ui.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backends/win32/win32_messages.h"
#include "ui/controls.h"
#include "ui/forms.h"
#include "ui/menus.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include <dbt.h>
// clang-format on
#include "backends/win32/win32_device_notices.h"
#include "backends/win32/win32_speed_button.h"
#include "backends/win32/win32_ui_records.h"

namespace pw {

using win32::FromNative;
using win32::Instance;
using win32::Kind;
using win32::kSpeedButtonClass;
using win32::ToNative;
using win32::WindowObject;
using win32::WindowText;

namespace {

constexpr char kApplicationClass[] = "TApplication";
constexpr char kFormClass[] = "TForm";

// Posted to the application window, so that neither runs inside an activation.
constexpr ::UINT kActivateForm = WM_APP + 1;
constexpr ::UINT kSyncTaskbar = WM_APP + 2;
// Posted to a form's window by Wake: the queue holds it, so no thread waits or allocates.
constexpr ::UINT kWakeForm = WM_APP + 3;
// The main form's timer for its next planned rescan of the devices.
constexpr ::UINT_PTR kRescanTimer = 0x5257;

struct FormStyle {
  ::DWORD style;
  ::DWORD exStyle;
};

FormStyle StyleOf(TFormBorderStyle border) {
  constexpr ::DWORD base = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  switch (border) {
    case TFormBorderStyle::bsNone:
      return {base | WS_POPUP, 0};
    case TFormBorderStyle::bsSingle:
      return {base | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0};
    case TFormBorderStyle::bsSizeable:
      return {base | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0};
    case TFormBorderStyle::bsDialog:
      // A fixed dialog frame with the close box alone, and no icon in the caption.
      return {base | WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME};
    case TFormBorderStyle::bsToolWindow:
      return {base | WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW};
    case TFormBorderStyle::bsSizeToolWin:
      return {base | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU, WS_EX_TOOLWINDOW};
  }
  return {base | WS_CAPTION | WS_SYSMENU, 0};
}

// What the border style owns of a window's style bits; the rest (visible, disabled) stays.
constexpr ::DWORD kBorderStyleBits = WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU |
                                     WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_BORDER | WS_DLGFRAME;
constexpr ::DWORD kBorderExStyleBits = WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW;

}  // namespace

// --- window classes -------------------------------------------------------------------------

void Win32UiBackend::Impl::RegisterClasses() {
  static const bool registered = [] {
    const HINSTANCE instance = Instance();
    ::HICON icon = ::LoadIconA(instance, "MAINICON");
    if (icon == nullptr) icon = ::LoadIconA(nullptr, IDI_APPLICATION);

    WNDCLASSEXA app{};
    app.cbSize = sizeof app;
    app.lpfnWndProc = &AppProc;
    app.hInstance = instance;
    app.hIcon = icon;
    app.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    app.lpszClassName = kApplicationClass;
    ::RegisterClassExA(&app);

    WNDCLASSEXA form{};
    form.cbSize = sizeof form;
    form.style = CS_DBLCLKS;
    form.lpfnWndProc = &FormProc;
    form.hInstance = instance;
    // No class icon: a dialog frame then shows none, and the task bar shows the application's.
    form.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    ::RegisterClassExA(&form);

    // No CS_DBLCLKS: a quick second click is a second click, as on a speed button.
    WNDCLASSEXA button{};
    button.cbSize = sizeof button;
    button.style = CS_HREDRAW | CS_VREDRAW;
    button.lpfnWndProc = &ButtonProc;
    button.hInstance = instance;
    button.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    button.lpszClassName = kSpeedButtonClass;
    ::RegisterClassExA(&button);
    return true;
  }();
  (void)registered;
}

// --- the application window -----------------------------------------------------------------

::HWND Win32UiBackend::Impl::EnsureAppWindow() {
  if (appWindow != nullptr) return appWindow;
  RegisterClasses();
  // As VCL makes it: a popup of no size at the centre of the screen, with the system menu
  // and minimise box that its task-bar button offers.
  appWindow =
      ::CreateWindowExA(0, kApplicationClass, "",
                        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                        ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                        0, nullptr, nullptr, Instance(), this);
  return appWindow;
}

::LRESULT CALLBACK Win32UiBackend::Impl::AppProc(::HWND hwnd, ::UINT msg, ::WPARAM wp,
                                                 ::LPARAM lp) {
  auto* impl = WindowObject<Impl>(hwnd, msg, lp);
  if (impl == nullptr) return ::DefWindowProcA(hwnd, msg, wp, lp);
  try {
    switch (msg) {
      case WM_CLOSE:
        // A close request to the application closes the main form, which ends the program.
        if (impl->app != nullptr) {
          TApplication* app = impl->app;
          impl->Deliver(app, [app] {
            if (app->MainForm() != nullptr)
              app->MainForm()->Close();
            else
              app->Terminate();
          });
        }
        return 0;
      case WM_ENDSESSION:
        // The session ends: leave the loop at once; there is no time for the close path.
        // Windows may end the process as soon as this returns: what must outlive it first.
        if (wp != 0 && impl->app != nullptr) {
          impl->app->ProcessEnds();
          impl->app->Terminate();
        }
        return 0;
      case WM_ACTIVATE:
        // Another copy raised or restored the application: its visible form comes forward.
        if (LOWORD(wp) != WA_INACTIVE) ::PostMessageA(hwnd, kActivateForm, 0, 0);
        break;
      case kActivateForm:
        if (TForm* form = impl->VisibleForm(); form != nullptr && !::IsIconic(hwnd)) {
          auto it = impl->forms.find(form);
          if (it != impl->forms.end() && it->second->hwnd != nullptr)
            ::SetForegroundWindow(it->second->hwnd);
        }
        return 0;
      case WM_WINDOWPOSCHANGED:
        if ((reinterpret_cast<WINDOWPOS*>(lp)->flags & SWP_SHOWWINDOW) != 0)
          ::PostMessageA(hwnd, kSyncTaskbar, 0, 0);
        break;
      case WM_SIZE:
        // Minimised, the application takes its forms out of sight; restored, it brings back
        // those it took. Not every window system does this for owned windows by itself.
        if (wp == SIZE_MINIMIZED)
          ::ShowOwnedPopups(hwnd, FALSE);
        else if (wp == SIZE_RESTORED)
          ::ShowOwnedPopups(hwnd, TRUE);
        break;
      case kSyncTaskbar:
        impl->SyncTaskbar();
        return 0;
      case WM_NCDESTROY:
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        if (impl->appWindow == hwnd) impl->appWindow = nullptr;
        break;
      default:
        break;
    }
  } catch (...) {
    // Nothing may unwind through the system's frames.
  }
  return ::DefWindowProcA(hwnd, msg, wp, lp);
}

TForm* Win32UiBackend::Impl::VisibleForm() const {
  if (app != nullptr && app->MainForm() != nullptr && app->MainForm()->Visible())
    return app->MainForm();
  for (const auto& [key, rec] : forms)
    if (rec->hwnd != nullptr && rec->form->Visible()) return rec->form;
  return nullptr;
}

// While a form is visible the application window stands in the task bar, captioned with the
// title; while none is, the program has no task-bar button.
void Win32UiBackend::Impl::SyncTaskbar() {
  if (appWindow == nullptr) return;
  const bool wanted = VisibleForm() != nullptr;
  const bool shown = ::IsWindowVisible(appWindow) != FALSE;
  if (wanted && !shown)
    ::ShowWindow(appWindow, SW_SHOWNOACTIVATE);
  else if (!wanted && shown)
    ::ShowWindow(appWindow, SW_HIDE);
}

void Win32UiBackend::Impl::Deliver(TApplication* application, const std::function<void()>& action) {
  if (application != nullptr)
    application->Deliver(action);
  else
    action();
}

// --- forms ----------------------------------------------------------------------------------

::HWND Win32UiBackend::Impl::EnsureFormWindow(FormRecord& rec) {
  if (rec.hwnd != nullptr) return rec.hwnd;
  RegisterClasses();
  TForm& form = *rec.form;
  if (app == nullptr) app = form.Application();
  const FormStyle style = StyleOf(form.BorderStyle());
  // Owned by the application window: the form has no task-bar button of its own, and it
  // hides and comes back with the application when that is minimised and restored.
  ::CreateWindowExA(style.exStyle, kFormClass, form.Caption().c_str(), style.style, form.Left(),
                    form.Top(), form.Width(), form.Height(), EnsureAppWindow(), nullptr, Instance(),
                    &rec);
  if (rec.hwnd == nullptr) return nullptr;

  // The font's height is in pixels of the running screen already, like every other size.
  const TFont& font = form.Font();
  rec.font = ::CreateFontA(font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           static_cast<BYTE>(font.Charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
  for (ControlRecord* control : rec.controls) CreateControlWindow(*control);
  // CreateForm makes the main form's window before it names the form the main form.
  if (deviceForm == nullptr && (app->MainForm() == nullptr || app->MainForm() == &form))
    WatchDevices(rec);
  if (form.Visible()) ApplyFormVisible(rec);
  return rec.hwnd;
}

::LRESULT CALLBACK Win32UiBackend::Impl::FormProc(::HWND hwnd, ::UINT msg, ::WPARAM wp,
                                                  ::LPARAM lp) {
  auto* rec = WindowObject<FormRecord>(hwnd, msg, lp);
  if (msg == WM_NCCREATE && rec != nullptr) rec->hwnd = hwnd;
  if (rec == nullptr || rec->form == nullptr) return ::DefWindowProcA(hwnd, msg, wp, lp);
  // Every message goes through the form's own dispatch; what it leaves reaches
  // DefaultHandler and so DefWindowProc.
  TMessage message{msg, wp, static_cast<LPARAM>(lp), 0};
  try {
    TForm* form = rec->form;
    if (msg == kWakeForm) {
      rec->impl->Deliver(form->Application(), [form] { form->WakeUp(); });
      return 0;
    }
    if (rec == rec->impl->deviceForm) {
      if (win32::IsDeviceNotice(msg, wp, lp)) {
        rec->impl->DeviceNotice();
        return msg == WM_DEVICECHANGE ? TRUE : 0;
      }
      if (msg == WM_TIMER && wp == kRescanTimer) {
        rec->impl->RescanDue();
        return 0;
      }
    }
    rec->impl->Deliver(form->Application(), [form, &message] { form->Dispatch(message); });
  } catch (...) {
    // Nothing may unwind through the system's frames.
  }
  return message.Result;
}

void Win32UiBackend::Impl::FormDefault(FormRecord& rec, TMessage& message) {
  const ::HWND hwnd = rec.hwnd;
  switch (message.Msg) {
    case WM_WINDOWPOSCHANGED: {
      // Where the user moved the window to is the form's position from now on.
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(message.LParam);
      if (!rec.syncing && (pos->flags & SWP_NOMOVE) == 0 && !::IsIconic(hwnd)) {
        RECT r;
        ::GetWindowRect(hwnd, &r);
        if (r.left != rec.form->Left() || r.top != rec.form->Top()) {
          rec.syncing = true;
          rec.form->SetLeftTop(r.left, r.top);
          rec.syncing = false;
        }
      }
      break;
    }
    case WM_COMMAND: {
      auto it = byHandle.find(reinterpret_cast<::HWND>(message.LParam));
      if (it == byHandle.end() || it->second->kind != Kind::ComboBox) break;
      ControlRecord& combo = *it->second;
      auto* box = static_cast<TComboBox*>(combo.control);
      combo.syncing = true;
      if (HIWORD(message.WParam) == CBN_SELCHANGE) {
        const auto index = ::SendMessageA(combo.hwnd, CB_GETCURSEL, 0, 0);
        box->SetItemIndex(static_cast<int>(index));
      } else if (HIWORD(message.WParam) == CBN_EDITCHANGE) {
        box->SetCaption(WindowText(combo.hwnd));
      }
      combo.syncing = false;
      break;
    }
    default:
      break;
  }
  message.Result = ::DefWindowProcA(hwnd, message.Msg, message.WParam, message.LParam);
}

void Win32UiBackend::Impl::FormChanged(FormRecord& rec, Change what) {
  if (what == Change::Visible) {
    if (rec.form->Visible() && EnsureFormWindow(rec) == nullptr) return;
    ApplyFormVisible(rec);
    return;
  }
  if (rec.hwnd == nullptr) return;  // read whole when the window is made
  switch (what) {
    case Change::Caption:
      ::SetWindowTextA(rec.hwnd, rec.form->Caption().c_str());
      break;
    case Change::Bounds:
      ApplyFormBounds(rec);
      break;
    case Change::Style:
      ApplyFormStyle(rec);
      break;
    default:
      break;
  }
}

void Win32UiBackend::Impl::ApplyFormBounds(FormRecord& rec) {
  if (rec.syncing) return;
  TForm& form = *rec.form;
  RECT r;
  ::GetWindowRect(rec.hwnd, &r);
  if (r.left == form.Left() && r.top == form.Top() && r.right - r.left == form.Width() &&
      r.bottom - r.top == form.Height())
    return;
  rec.syncing = true;
  ::SetWindowPos(rec.hwnd, nullptr, form.Left(), form.Top(), form.Width(), form.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  rec.syncing = false;
}

void Win32UiBackend::Impl::ApplyFormStyle(FormRecord& rec) {
  const FormStyle style = StyleOf(rec.form->BorderStyle());
  const auto oldStyle = static_cast<::DWORD>(::GetWindowLongPtrA(rec.hwnd, GWL_STYLE));
  const auto oldExStyle = static_cast<::DWORD>(::GetWindowLongPtrA(rec.hwnd, GWL_EXSTYLE));
  ::SetWindowLongPtrA(rec.hwnd, GWL_STYLE,
                      static_cast<LONG_PTR>((oldStyle & ~kBorderStyleBits) | style.style));
  ::SetWindowLongPtrA(rec.hwnd, GWL_EXSTYLE,
                      static_cast<LONG_PTR>((oldExStyle & ~kBorderExStyleBits) | style.exStyle));
  // The new frame keeps the client size: the outer size follows it.
  rec.syncing = true;
  ::SetWindowPos(rec.hwnd, nullptr, rec.form->Left(), rec.form->Top(), rec.form->Width(),
                 rec.form->Height(), SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  rec.syncing = false;
}

void Win32UiBackend::Impl::ApplyFormVisible(FormRecord& rec) {
  if (rec.hwnd == nullptr) return;
  if (rec.form->Visible()) {
    SyncTaskbar();
    ::ShowWindow(rec.hwnd, SW_SHOW);
  } else {
    ::ShowWindow(rec.hwnd, SW_HIDE);
    SyncTaskbar();
  }
}

void Win32UiBackend::Impl::DestroyFormWindow(FormRecord& rec) {
  if (&rec == deviceForm) UnwatchDevices();
  for (ControlRecord* control : rec.controls) DestroyControlWindow(*control);
  if (rec.hwnd != nullptr) {
    // The form object is going: what the window still receives is the system's.
    ::SetWindowLongPtrA(rec.hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(rec.hwnd);
    rec.hwnd = nullptr;
  }
  if (rec.font != nullptr) ::DeleteObject(rec.font);
  rec.font = nullptr;
}

// --- the devices' notices -------------------------------------------------------------------

void Win32UiBackend::Impl::WatchDevices(FormRecord& rec) {
  deviceForm = &rec;
  noticeWindow.store(rec.hwnd);
  // The form's discovery at start comes right after its window.
  rescans.Rescanned(::GetTickCount());
}

void Win32UiBackend::Impl::UnwatchDevices() {
  noticeWindow.store(nullptr);
  if (deviceForm->hwnd != nullptr) ::KillTimer(deviceForm->hwnd, kRescanTimer);
  deviceForm = nullptr;
  rescans = RescanSchedule(rescanTiming);
}

void Win32UiBackend::Impl::DeviceNotice() {
  rescans.Notice(::GetTickCount());
  ArmRescanTimer();
}

void Win32UiBackend::Impl::RescanDue() {
  // The timer repeats until killed; it is set again for what the plan holds after this.
  ::KillTimer(deviceForm->hwnd, kRescanTimer);
  if (rescanning || !rescans.Due(::GetTickCount())) {
    ArmRescanTimer();
    return;
  }
  // A modal loop inside the rescan (an error box) runs timers: none starts another meanwhile.
  rescanning = true;
  TForm* form = deviceForm->form;
  TMessage message{WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, 0};
  Deliver(form->Application(), [form, &message] { form->Dispatch(message); });
  rescanning = false;
  if (deviceForm == nullptr) return;  // the form went with its rescan
  rescans.Rescanned(::GetTickCount());
  ArmRescanTimer();
}

void Win32UiBackend::Impl::ArmRescanTimer() {
  if (deviceForm == nullptr || deviceForm->hwnd == nullptr || rescanning) return;
  if (const std::optional<DWORD> in = rescans.NextIn(::GetTickCount()))
    ::SetTimer(deviceForm->hwnd, kRescanTimer, std::max<::UINT>(*in, USER_TIMER_MINIMUM), nullptr);
  else
    ::KillTimer(deviceForm->hwnd, kRescanTimer);
}

// --- the backend ----------------------------------------------------------------------------

Win32UiBackend::Win32UiBackend(RescanTiming rescans) : F(std::make_unique<Impl>(rescans)) {}

Win32UiBackend::~Win32UiBackend() {
  for (auto& [key, rec] : F->forms) F->DestroyFormWindow(*rec);
  if (F->appWindow != nullptr) ::DestroyWindow(F->appWindow);
}

int Win32UiBackend::PixelsPerInch() {
  HDC screen = ::GetDC(nullptr);
  const int ppi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return ppi > 0 ? ppi : 96;
}

int Win32UiBackend::ScreenWidth() {
  return ::GetSystemMetrics(SM_CXSCREEN);
}

int Win32UiBackend::ScreenHeight() {
  return ::GetSystemMetrics(SM_CYSCREEN);
}

void Win32UiBackend::FrameExtents(const TForm& form, int& extraWidth, int& extraHeight) {
  const FormStyle style = StyleOf(form.BorderStyle());
  RECT r{0, 0, 0, 0};
  ::AdjustWindowRectEx(&r, style.style, FALSE, style.exStyle);
  extraWidth = r.right - r.left;
  extraHeight = r.bottom - r.top;
}

void Win32UiBackend::FormChanged(TForm& form, Change what) {
  if (what == Change::Created) {
    auto rec = std::make_unique<FormRecord>();
    rec->impl = F.get();
    rec->form = &form;
    F->forms[&form] = std::move(rec);
    if (F->app == nullptr) F->app = form.Application();
    return;
  }
  auto it = F->forms.find(&form);
  if (it == F->forms.end()) return;
  if (what == Change::Destroyed) {
    F->DestroyFormWindow(*it->second);
    F->forms.erase(it);
    F->SyncTaskbar();
    return;
  }
  F->FormChanged(*it->second, what);
}

void Win32UiBackend::ControlChanged(TControl& control, Change what) {
  if (what == Change::Created) {
    auto formIt = F->forms.find(control.Form());
    if (formIt == F->forms.end()) return;
    auto rec = std::make_unique<ControlRecord>();
    rec->impl = F.get();
    rec->control = &control;
    rec->form = formIt->second.get();
    // Only here is the control's kind known for certain: later calls may come from its
    // destructor, when it is no longer what it was made as.
    struct KindOf final : ControlVisitor {
      Kind kind = Kind::Label;
      void Visit(TSpeedButton& /*button*/) override { kind = Kind::SpeedButton; }
      void Visit(TLabel& /*label*/) override { kind = Kind::Label; }
      void Visit(TComboBox& /*combo*/) override { kind = Kind::ComboBox; }
    } kindOf;
    control.Accept(kindOf);
    rec->kind = kindOf.kind;
    ControlRecord& made = *rec;
    formIt->second->controls.push_back(&made);
    F->controls[&control] = std::move(rec);
    F->CreateControlWindow(made);
    return;
  }
  auto it = F->controls.find(&control);
  if (it == F->controls.end()) return;
  ControlRecord& rec = *it->second;
  if (what == Change::Destroyed) {
    F->DestroyControlWindow(rec);
    auto& siblings = rec.form->controls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), &rec), siblings.end());
    F->controls.erase(it);
    return;
  }
  F->ControlChanged(rec, what);
}

HWND Win32UiBackend::FormHandle(TForm& form) {
  auto it = F->forms.find(&form);
  if (it == F->forms.end()) return 0;
  return FromNative(F->EnsureFormWindow(*it->second));
}

void Win32UiBackend::Wake(TForm& form) {
  // The handle is made on the UI thread before any worker runs and stays while the form
  // lives; a window gone by the time the message would arrive takes it with it.
  if (form.HandleAllocated()) ::PostMessageA(ToNative(form.Handle()), kWakeForm, 0, 0);
}

void Win32UiBackend::Highlight(TSpeedButton& button, int milliseconds) {
  auto it = F->controls.find(&button);
  if (it == F->controls.end() || it->second->hwnd == nullptr) return;
  ControlRecord& rec = *it->second;
  win32::LightSpeedButton(rec.button, rec.hwnd, milliseconds);
}

bool Win32UiBackend::Lit(const TComponent& control) const {
  auto it = F->controls.find(&control);
  return it != F->controls.end() && it->second->button.lit;
}

HWND Win32UiBackend::ControlHandle(const TComponent& control) const {
  auto it = F->controls.find(&control);
  return it == F->controls.end() ? 0 : FromNative(it->second->hwnd);
}

HWND Win32UiBackend::DeviceNoticeWindow() const {
  return F->deviceForm == nullptr ? 0 : FromNative(F->deviceForm->hwnd);
}

void Win32UiBackend::DeviceNotice() {
  if (const ::HWND window = F->noticeWindow.load(); window != nullptr)
    ::PostMessageA(window, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, 0);
}

bool Win32UiBackend::RescanPlanned() const {
  return !F->rescans.Idle();
}

void Win32UiBackend::BringToFront(TForm& form) {
  auto it = F->forms.find(&form);
  if (it == F->forms.end() || it->second->hwnd == nullptr) return;
  const ::HWND hwnd = it->second->hwnd;
  if (F->appWindow != nullptr && ::IsIconic(F->appWindow)) ::ShowWindow(F->appWindow, SW_RESTORE);
  if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
  ::BringWindowToTop(hwnd);
  ::SetForegroundWindow(hwnd);
}

void Win32UiBackend::DefaultHandler(TForm& form, TMessage& message) {
  auto it = F->forms.find(&form);
  if (it == F->forms.end() || it->second->hwnd == nullptr) {
    message.Result = 0;
    return;
  }
  F->FormDefault(*it->second, message);
}

HWND Win32UiBackend::ApplicationHandle() {
  return FromNative(F->EnsureAppWindow());
}

void Win32UiBackend::ApplyApplicationTitle(const std::string& title) {
  // From here on the running copy can be found.
  if (::HWND app = F->EnsureAppWindow(); app != nullptr) ::SetWindowTextA(app, title.c_str());
}

HICON Win32UiBackend::ApplicationIcon() {
  if (F->icon == nullptr) {
    F->icon = ::LoadIconA(Instance(), "MAINICON");
    if (F->icon == nullptr) F->icon = ::LoadIconA(nullptr, IDI_APPLICATION);
  }
  return win32::FromNativeIcon(F->icon);
}

void Win32UiBackend::Run(TApplication& app) {
  F->app = &app;
  // The main form's discovery at start ran before the loop: winmm's 2 s run from no earlier.
  if (F->deviceForm != nullptr) F->rescans.Rescanned(::GetTickCount());
  MSG msg;
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

void Win32UiBackend::Quit() {
  if (::GetCurrentThreadId() == F->uiThread)
    ::PostQuitMessage(0);
  else
    ::PostThreadMessageA(F->uiThread, WM_QUIT, 0, 0);
}

void Win32UiBackend::ProcessMessages() {
  // The UI thread's queue is handled like any thread's.
  Win32MessagePump().ProcessMessages();
}

void Win32UiBackend::Popup(TPopupMenu& menu, int x, int y) {
  TForm* form = menu.Form();
  const ::HWND owner = ToNative(form->Handle());
  if (owner == nullptr || menu.Items().empty()) return;
  HMENU native = ::CreatePopupMenu();
  if (native == nullptr) return;
  const std::vector<TMenuItem*> items = menu.Items();
  for (std::size_t i = 0; i < items.size(); ++i)
    ::AppendMenuA(native, MF_STRING, i + 1, items[i]->Caption().c_str());
  // A notification-area menu only closes on a click elsewhere when a window of the program
  // is the foreground window while it is open, and the message after it lets the foreground
  // go back (a fault of Windows' own, KB135788).
  ::SetForegroundWindow(owner);
  const BOOL chosen =
      ::TrackPopupMenu(native, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y,
                       0, owner, nullptr);
  ::PostMessageA(owner, WM_NULL, 0, 0);
  ::DestroyMenu(native);
  if (chosen > 0 && static_cast<std::size_t>(chosen) <= items.size()) {
    TMenuItem* item = items[static_cast<std::size_t>(chosen) - 1];
    F->Deliver(form->Application(), [item] { item->Click(); });
  }
}

void Win32UiBackend::ShowError(const std::string& caption, const std::string& message) {
  ::MessageBoxA(::GetActiveWindow(), message.c_str(), caption.c_str(), MB_ICONSTOP | MB_OK);
}

}  // namespace pw
