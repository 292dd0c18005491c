// The Win32 UI backend with the portable classes on top: the rendezvous window, frames and
// sizes, the task-bar presence, controls where the objects say, user actions coming back
// through Deliver, the menu, and the message loop's end.
#include "backends/win32/win32_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backends/win32/win32_messages.h"
#include "platform/platform.h"
#include "tests/windows/win32_test_support.h"
#include "ui/controls.h"
#include "ui/forms.h"
#include "ui/menus.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw::test {
namespace {

using win32::ToNative;

// The real backend, with the error box recorded instead of shown.
class RecordingBackend : public Win32UiBackend {
 public:
  void ShowError(const std::string& caption, const std::string& message) override {
    errors.push_back(caption + ": " + message);
  }
  std::vector<std::string> errors;
};

std::string Text(::HWND hwnd) {
  char buffer[256] = {};
  ::GetWindowTextA(hwnd, buffer, sizeof buffer);
  return buffer;
}

std::string ClassOf(::HWND hwnd) {
  char buffer[64] = {};
  ::GetClassNameA(hwnd, buffer, sizeof buffer);
  return buffer;
}

RECT ClientRectIn(::HWND child, ::HWND parent) {
  RECT r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<::POINT*>(&r), 2);
  return r;
}

// Clicks a window as the mouse would: press and release at a point of its client area.
void Click(::HWND hwnd, int x = 3, int y = 3) {
  ::SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  ::SendMessageA(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

class Win32UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<TApplication>(platform);
    app->SetTitle(title);
    if (app->Handle() == 0 && UnderWine())
      GTEST_SKIP() << "no display: run tests/windows/run-all.sh";
    ASSERT_NE(app->Handle(), 0u);
  }
  void TearDown() override { app.reset(); }

  // Handles what is queued; enough for sent and posted messages of this thread.
  void Pump() { ui.ProcessMessages(); }
  // Handles messages until the condition holds, a bounded while: the window system's own
  // answers (activation, focus) arrive when they arrive.
  template <class F>
  bool PumpUntil(F condition, DWORD ms = 5000) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
      if (::GetTickCount() - start >= ms) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      Pump();
    }
    return true;
  }

  const std::string title = Unique("Padwise test");
  RecordingBackend ui;
  Win32MessagePump pump;
  const Platform platform{.messages = &pump, .ui = &ui};
  std::unique_ptr<TApplication> app;
};

TEST_F(Win32UiTest, ApplicationWindowIsFoundOnlyOnceTitled) {
  RecordingBackend fresh;
  const ::HWND hwnd = ToNative(fresh.ApplicationHandle());
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(ClassOf(hwnd), "TApplication");
  EXPECT_EQ(Text(hwnd), "") << "a starting copy would find itself";
  const std::string name = Unique("Padwise rendezvous");
  EXPECT_EQ(::FindWindowA("TApplication", name.c_str()), nullptr);
  fresh.SetApplicationTitle(name);
  EXPECT_EQ(::FindWindowA("TApplication", name.c_str()), hwnd);
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  EXPECT_EQ(fresh.ApplicationHandle(), win32::FromNative(hwnd)) << "one window for good";
}

TEST_F(Win32UiTest, FormsHaveTheirFrameAndClientSize) {
  const struct {
    TFormBorderStyle border;
    LONG present, absent, exPresent;
  } cases[] = {
      {TFormBorderStyle::bsDialog, WS_CAPTION | WS_SYSMENU,
       WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME, WS_EX_DLGMODALFRAME},
      {TFormBorderStyle::bsSizeable, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 0,
       0},
      {TFormBorderStyle::bsSingle, WS_CAPTION | WS_SYSMENU, WS_THICKFRAME, 0},
      {TFormBorderStyle::bsToolWindow, WS_CAPTION, WS_THICKFRAME, WS_EX_TOOLWINDOW},
  };
  auto* form = new TForm(app.get());
  form->SetCaption("Padwise");
  form->SetClientWidth(267);
  form->SetClientHeight(105);
  const ::HWND hwnd = ToNative(form->Handle());
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(ClassOf(hwnd), "TForm");
  EXPECT_EQ(Text(hwnd), "Padwise");
  EXPECT_EQ(::GetWindow(hwnd, GW_OWNER), ToNative(app->Handle()));
  // The style changes after the window exists, as FormCreate changes it.
  for (const auto& c : cases) {
    form->SetBorderStyle(c.border);
    const auto style = static_cast<LONG>(::GetWindowLongPtrA(hwnd, GWL_STYLE));
    const auto exStyle = static_cast<LONG>(::GetWindowLongPtrA(hwnd, GWL_EXSTYLE));
    const int border = static_cast<int>(c.border);
    EXPECT_EQ(style & c.present, c.present) << border;
    EXPECT_EQ(style & c.absent, 0) << border;
    EXPECT_EQ(exStyle & c.exPresent, c.exPresent) << border;
    RECT client, outer;
    ::GetClientRect(hwnd, &client);
    ::GetWindowRect(hwnd, &outer);
    EXPECT_EQ(client.right, 267) << border;
    EXPECT_EQ(client.bottom, 105) << border;
    EXPECT_EQ(outer.right - outer.left, form->Width()) << border;
    EXPECT_EQ(outer.bottom - outer.top, form->Height()) << border;
  }
  if (UnderWine()) {
    EXPECT_EQ(ui.PixelsPerInch(), 96) << "Wine's default";
  }
}

TEST_F(Win32UiTest, ShownFormsPutTheApplicationInTheTaskBarAndKeepWhereTheUserMovedThem) {
  auto* form = new TForm(app.get());
  form->SetBorderStyle(TFormBorderStyle::bsDialog);
  form->SetClientWidth(267);
  form->SetClientHeight(105);
  form->SetPosition(TPosition::poScreenCenter);
  const ::HWND hwnd = ToNative(form->Handle());
  const ::HWND application = ToNative(app->Handle());
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  EXPECT_FALSE(::IsWindowVisible(application));

  form->Show();
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  EXPECT_TRUE(::IsWindowVisible(application)) << "no task-bar button while shown";
  RECT r;
  ::GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, (ui.ScreenWidth() - form->Width()) / 2);
  EXPECT_EQ(r.top, (ui.ScreenHeight() - form->Height()) / 2);

  // The user drags it elsewhere; hidden and shown again, it stays there.
  ::SetWindowPos(hwnd, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Pump();
  EXPECT_EQ(form->Left(), 40);
  EXPECT_EQ(form->Top(), 50);
  form->Hide();
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  EXPECT_FALSE(::IsWindowVisible(application)) << "a task-bar button with nothing shown";
  form->Show();
  ::GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 50);

  // Raising the application, as a second copy does, brings the shown form forward.
  ::SetForegroundWindow(application);
  EXPECT_TRUE(PumpUntil([hwnd] { return ::GetForegroundWindow() == hwnd; }))
      << "the foreground stays with " << ::GetForegroundWindow() << ", not the form " << hwnd;
  form->Hide();
}

TEST_F(Win32UiTest, ControlsStandWhereTheObjectsSay) {
  auto* form = new TForm(app.get());
  form->SetClientWidth(300);
  form->SetClientHeight(120);
  // Made before the form's window, as the form description does.
  auto* button = new TSpeedButton(form);
  button->SetBounds(8, 48, 25, 25);
  button->SetCaption("q");
  auto* fixed = new TLabel(form);
  fixed->SetBounds(8, 80, 41, 16);
  fixed->SetAutoSize(false);
  fixed->SetWidth(200);
  auto* sized = new TLabel(form);
  sized->SetBounds(8, 8, 78, 16);
  sized->SetCaption("Drum Device");
  auto* combo = new TComboBox(form);
  combo->SetBounds(144, 8, 169, 24);
  combo->SetCaption("ComboBox1");
  const ::HWND hwnd = ToNative(form->Handle());
  ASSERT_NE(hwnd, nullptr);

  const ::HWND nativeButton = ToNative(ui.ControlHandle(*button));
  ASSERT_NE(nativeButton, nullptr);
  EXPECT_EQ(::GetParent(nativeButton), hwnd);
  const RECT b = ClientRectIn(nativeButton, hwnd);
  EXPECT_EQ(b.left, 8);
  EXPECT_EQ(b.top, 48);
  EXPECT_EQ(b.right - b.left, 25);
  EXPECT_EQ(b.bottom - b.top, 25);
  EXPECT_EQ(Text(nativeButton), "q");

  const ::HWND nativeFixed = ToNative(ui.ControlHandle(*fixed));
  const RECT f = ClientRectIn(nativeFixed, hwnd);
  EXPECT_EQ(f.right - f.left, 200);
  // An auto-sized label follows its text: a longer text must not be cut off.
  const ::HWND nativeSized = ToNative(ui.ControlHandle(*sized));
  const int shortWidth = ClientRectIn(nativeSized, hwnd).right - 8;
  sized->SetCaption("Can not find RMT-420 device!");
  const int longWidth = ClientRectIn(nativeSized, hwnd).right - 8;
  EXPECT_GT(shortWidth, 0);
  EXPECT_GT(longWidth, shortWidth + 40);
  EXPECT_EQ(Text(nativeSized), "Can not find RMT-420 device!");

  // The combo box: the list, the selection, the text, greyed and hidden.
  const ::HWND nativeCombo = ToNative(ui.ControlHandle(*combo));
  combo->ClearItems();
  combo->AddItem("None");
  combo->AddItem("RMT-420");
  combo->AddItem("Joystick3");
  combo->SetItemIndex(1);
  EXPECT_EQ(::SendMessageA(nativeCombo, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(::SendMessageA(nativeCombo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Text(nativeCombo), "RMT-420");
  EXPECT_EQ(ClientRectIn(nativeCombo, hwnd).left, 144);
  combo->SetEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(nativeCombo));
  EXPECT_EQ(Text(nativeCombo), "RMT-420") << "a disabled box still shows its entry";
  combo->SetVisible(false);
  EXPECT_FALSE(::IsWindowVisible(nativeCombo));

  // Controls made after the window get theirs at once; destroyed, they take it along.
  auto* late = new TSpeedButton(form);
  late->SetBounds(120, 96, 100, 25);
  const ::HWND nativeLate = ToNative(ui.ControlHandle(*late));
  ASSERT_NE(nativeLate, nullptr);
  delete late;
  EXPECT_FALSE(::IsWindow(nativeLate));
  delete form;
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_FALSE(::IsWindow(nativeButton));
}

TEST_F(Win32UiTest, SpeedButtonClicksRunTheGroupAndLeaveTheFocusOnTheForm) {
  auto* form = new TForm(app.get());
  form->SetClientWidth(300);
  form->SetClientHeight(120);
  std::vector<TSpeedButton*> buttons;
  int clicks = 0;
  for (int i = 0; i < 3; ++i) {
    auto* b = new TSpeedButton(form);
    b->SetBounds(8 + 32 * i, 48, 25, 25);
    b->SetGroupIndex(1);
    b->SetAllowAllUp(true);
    b->OnClick = [&clicks](TObject*) { ++clicks; };
    buttons.push_back(b);
  }
  form->Show();
  const ::HWND hwnd = ToNative(form->Handle());
  ::SetFocus(hwnd);
  const auto native = [this, &buttons](int i) { return ToNative(ui.ControlHandle(*buttons[i])); };

  Click(native(0));
  EXPECT_TRUE(buttons[0]->Down());
  EXPECT_EQ(::GetFocus(), hwnd) << "the button took the focus: typed keys would miss the form";
  Click(native(2));
  EXPECT_FALSE(buttons[0]->Down());
  EXPECT_TRUE(buttons[2]->Down());
  Click(native(2));
  EXPECT_FALSE(buttons[2]->Down()) << "the button that is down comes up again";
  EXPECT_EQ(clicks, 3);

  // Pressed, then released off the button: no click.
  ::SendMessageA(native(1), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  ::SendMessageA(native(1), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 3));
  ::SendMessageA(native(1), WM_LBUTTONUP, 0, MAKELPARAM(200, 3));
  EXPECT_FALSE(buttons[1]->Down());
  EXPECT_EQ(clicks, 3);

  // A disabled button does nothing.
  buttons[1]->SetEnabled(false);
  Click(native(1));
  EXPECT_FALSE(buttons[1]->Down());
  EXPECT_EQ(clicks, 3);
  form->Hide();
}

// A form whose own dispatch claims one message, as the main form claims the tray's.
class ClaimingForm : public TForm {
 public:
  using TForm::TForm;
  static constexpr pw::UINT kClaimed = 0x0400 + 20;
  void Dispatch(TMessage& Message) override {
    if (Message.Msg == kClaimed) {
      claimed.push_back(Message.LParam);
      if (Message.LParam == 999) throw Exception("Failed to set data for 'KeySet'");
    }
    TForm::Dispatch(Message);
  }
  std::vector<pw::LPARAM> claimed;
};

TEST_F(Win32UiTest, MessagesAndKeysReachTheFormAndErrorsTheBox) {
  auto* form = new ClaimingForm(app.get());
  std::string typed;
  form->OnKeyPress = [&typed](TObject*, char& key) { typed += key; };
  bool closed = false;
  form->OnClose = [&closed](TObject*, TCloseAction& action) {
    closed = true;
    action = TCloseAction::caNone;  // keep the window for the rest of the test
  };
  const ::HWND hwnd = ToNative(form->Handle());

  ::PostMessageA(hwnd, ClaimingForm::kClaimed, 1034, 515);
  ::PostMessageA(hwnd, WM_CHAR, 0xE9, 0);  // é in Windows-1252
  ::PostMessageA(hwnd, WM_CHAR, 'a', 0);
  Pump();
  ASSERT_EQ(form->claimed.size(), 1u);
  EXPECT_EQ(form->claimed[0], 515);
  EXPECT_EQ(typed,
            "\xE9"
            "a");

  // What a handler raises is shown in the error box, captioned with the title; the window
  // lives on.
  ::SendMessageA(hwnd, ClaimingForm::kClaimed, 0, 999);
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0], title + ": Failed to set data for 'KeySet'.");
  EXPECT_TRUE(::IsWindow(hwnd));

  // The close box goes through the form's close, never straight to destroying the window.
  ::SendMessageA(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(::IsWindow(hwnd));
}

// Runs the loop with a rescue: a loop that does not end fails the test instead of hanging.
bool RunEnds(Win32UiBackend& ui, TApplication& app) {
  const DWORD uiThread = ::GetCurrentThreadId();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> rescued{false};
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
      rescued = true;
      ::PostThreadMessageA(uiThread, WM_QUIT, 0, 0);
    }
  });
  ui.Run(app);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  return !rescued;
}

// A close request to the application window goes to the main form, which ends the program.
TEST_F(Win32UiTest, CloseOfTheApplicationClosesTheMainFormAndEndsTheLoop) {
  TForm* form = nullptr;
  app->CreateForm(form);
  bool closed = false;
  form->OnClose = [&closed](TObject*, TCloseAction&) { closed = true; };
  ::PostMessageA(ToNative(app->Handle()), WM_CLOSE, 0, 0);
  EXPECT_TRUE(RunEnds(ui, *app));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(app->Terminated());
}

TEST_F(Win32UiTest, QuitEndsTheLoopFromAnyThreadAndSurvivesProcessMessages) {
  // From another thread.
  std::thread other([this] { ui.Quit(); });
  other.join();
  EXPECT_TRUE(RunEnds(ui, *app));

  // From the UI thread, with messages handled in between (as TSendkeys does): the quit
  // request must not be swallowed there.
  ui.Quit();
  ui.ProcessMessages();
  EXPECT_TRUE(RunEnds(ui, *app));
  ui.Quit();
  pump.ProcessMessages();
  EXPECT_TRUE(RunEnds(ui, *app));
}

void CALLBACK CloseMenu(::HWND, ::UINT, UINT_PTR, ::DWORD) {
  ::EndMenu();
}

TEST_F(Win32UiTest, PopupMenuRunsTheChosenItemAndGivesUpTheForeground) {
  auto* form = new TForm(app.get());
  auto* menu = new TPopupMenu(form);
  std::vector<std::string> chosen;
  menu->AddItem("Adjust", "N1")->OnClick = [&chosen](TObject*) { chosen.push_back("Adjust"); };
  menu->AddItem("Close", "N2")->OnClick = [&chosen](TObject*) { chosen.push_back("Close"); };
  const ::HWND owner = ToNative(form->Handle());

  // Someone at the keyboard: waits for the menu to open, notes who is in the foreground,
  // and picks the second item.
  std::atomic<::HWND> foreground{nullptr};
  std::atomic<bool> opened{false};
  std::thread user([&] {
    const DWORD start = ::GetTickCount();
    ::HWND menuWindow = nullptr;
    while (::GetTickCount() - start < 10000) {
      menuWindow = ::FindWindowA("#32768", nullptr);
      if (menuWindow != nullptr && ::IsWindowVisible(menuWindow)) break;
      menuWindow = nullptr;
      ::Sleep(20);  // polling for the window to appear
    }
    if (menuWindow == nullptr) return;
    opened = true;
    foreground = ::GetForegroundWindow();
    ::PostMessageA(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageA(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageA(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
  });
  const DWORD start = ::GetTickCount();
  // The menu closes by itself if no item is chosen in time: the rescue of the test.
  ::SetTimer(owner, 1, 12000, &CloseMenu);
  menu->Popup(100, 100);
  ::KillTimer(owner, 1);
  user.join();
  ASSERT_TRUE(opened) << "the menu never opened";
  EXPECT_LT(::GetTickCount() - start, 12000u);
  EXPECT_EQ(foreground.load(), owner) << "the menu would not close on a click elsewhere";
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], "Close");
  MSG after;
  EXPECT_TRUE(::PeekMessageA(&after, owner, WM_NULL, WM_NULL, PM_REMOVE))
      << "no message after the menu to let the foreground go";
}

}  // namespace
}  // namespace pw::test
