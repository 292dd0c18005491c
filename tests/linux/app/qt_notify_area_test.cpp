// The tray on Qt: on a private X server with trayer as the tray host (Tray*), and without
// any (NoTray*).
#include "backends/qt/qt_notify_area.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSystemTrayIcon>
#include <cstring>
#include <string>
#include <vector>

#include "backends/qt/qt_notices.h"
#include "backends/qt/qt_ui_backend.h"
#include "backends/sim/sim_platform.h"
#include "qt_test_support.h"

namespace pw {
namespace {

using test::WaitUntil;

constexpr UINT kCallback = WM_USER + 20;
constexpr UINT kIconId = WM_USER + 10;

// A form that records every message it gets; on a right click it may remove its icon, as
// a handler that ends the program does.
class TrayForm : public TForm {
 public:
  using TForm::TForm;
  void Dispatch(TMessage& Message) override {
    received.push_back(Message);
    if (onMessage) onMessage(Message);
    TForm::Dispatch(Message);
  }
  std::vector<TMessage> received;
  std::function<void(const TMessage&)> onMessage;
};

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    sim.ui = &ui;
    sim.notify = &tray;
    app = std::make_unique<TApplication>(sim.platform());
    app->SetTitle("Padwise");
    app->CreateForm(form);
  }
  ~TrayTest() override { app.reset(); }

  NOTIFYICONDATAA Record(bool add) {
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data.hWnd = form->Handle();
    data.uID = kIconId;
    data.uFlags = add ? (NIF_MESSAGE | NIF_ICON | NIF_TIP) : 0;
    data.uCallbackMessage = kCallback;
    data.hIcon = add ? app->Icon() : 0;
    std::strcpy(data.szTip, "Padwise");
    return data;
  }

  SimPlatform sim;
  QtUiBackend ui;
  QtNotifyArea tray{ui};
  std::unique_ptr<TApplication> app;
  TrayForm* form = nullptr;
};

TEST_F(TrayTest, TheIconDocksWithTheProgramsIconAndTip) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "with-xvfb.sh --tray runs a tray host";
  NOTIFYICONDATAA add = Record(true);
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  QSystemTrayIcon* icon = tray.TrayIcon(add.hWnd, kIconId);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_EQ(icon->toolTip(), "Padwise");
  EXPECT_FALSE(icon->icon().isNull());
  EXPECT_FALSE(icon->icon().pixmap(22).isNull());
  // Docked: the tray host gave it a place on the screen.
  EXPECT_TRUE(WaitUntil([&] { return !icon->geometry().isEmpty(); }));
  EXPECT_FALSE(form->Visible());

  // One icon per window and id.
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 0);

  NOTIFYICONDATAA remove = Record(false);
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_DELETE, &remove), 1);
  EXPECT_EQ(tray.TrayIcon(add.hWnd, kIconId), nullptr);
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_DELETE, &remove), 0);
}

TEST_F(TrayTest, MouseEventsReachTheFormAsItsCallbackMessage) {
  NOTIFYICONDATAA add = Record(true);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  QSystemTrayIcon* icon = tray.TrayIcon(add.hWnd, kIconId);
  struct Case {
    QSystemTrayIcon::ActivationReason reason;
    LPARAM mouse;
  };
  for (const Case& c : {Case{QSystemTrayIcon::DoubleClick, WM_LBUTTONDBLCLK},
                        Case{QSystemTrayIcon::Context, WM_RBUTTONDOWN},
                        Case{QSystemTrayIcon::Trigger, WM_LBUTTONDOWN},
                        Case{QSystemTrayIcon::MiddleClick, 0x0207}}) {
    form->received.clear();
    emit icon->activated(c.reason);
    // Posted, as the shell posts it.
    EXPECT_TRUE(form->received.empty());
    ASSERT_TRUE(WaitUntil([&] { return !form->received.empty(); })) << c.mouse;
    EXPECT_EQ(form->received[0].Msg, kCallback);
    EXPECT_EQ(form->received[0].WParam, kIconId);
    EXPECT_EQ(form->received[0].LParam, c.mouse);
  }
}

TEST_F(TrayTest, AHandlerMayRemoveTheIconWhoseEventItHandles) {
  NOTIFYICONDATAA add = Record(true);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  form->onMessage = [&](const TMessage& m) {
    if (m.LParam != WM_RBUTTONDOWN) return;
    NOTIFYICONDATAA remove = Record(false);
    tray.Shell_NotifyIconA(NIM_DELETE, &remove);
  };
  QSystemTrayIcon* icon = tray.TrayIcon(add.hWnd, kIconId);
  emit icon->activated(QSystemTrayIcon::Context);
  emit icon->activated(QSystemTrayIcon::DoubleClick);  // already queued when the icon goes
  ASSERT_TRUE(WaitUntil([&] { return tray.TrayIcon(add.hWnd, kIconId) == nullptr; }));
  // What was queued for a form that still exists arrives; nothing else breaks.
  EXPECT_TRUE(WaitUntil([&] { return form->received.size() == 2; }));
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
}

TEST_F(TrayTest, MessagesForAFormThatIsGoneAreDropped) {
  NOTIFYICONDATAA add = Record(true);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  auto* other = new TrayForm(app.get());
  NOTIFYICONDATAA second = add;
  second.hWnd = other->Handle();
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &second), 1);
  emit tray.TrayIcon(second.hWnd, kIconId)->activated(QSystemTrayIcon::DoubleClick);
  delete other;
  emit tray.TrayIcon(add.hWnd, kIconId)->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(WaitUntil([&] { return form->received.size() == 1; }));
}

// Run without a tray host.
TEST_F(TrayTest, NoTrayShowsTheWindowSaysSoOnceAndDocksWhenATrayStarts) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "run without --tray";
  // Through the notices, as the program has it: they say each problem once.
  QtNotices notices([]() -> QSystemTrayIcon* { return nullptr; });
  tray.OnProblem = [&notices](const std::string& message) { notices.Tell(message); };
  testing::internal::CaptureStderr();
  NOTIFYICONDATAA add = Record(true);
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  NOTIFYICONDATAA other = add;
  other.uID = kIconId + 1;
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &other), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  tray.OnProblem = nullptr;
  EXPECT_NE(said.find("no system tray"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line, once: " << said;
  EXPECT_TRUE(WaitUntil([&] { return form->Visible() && ui.WidgetOf(*form)->isVisible(); }));

  QSystemTrayIcon* icon = tray.TrayIcon(add.hWnd, kIconId);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->geometry().isEmpty());
  QProcess trayer;
  trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request"});
  ASSERT_TRUE(trayer.waitForStarted());
  EXPECT_TRUE(WaitUntil([&] { return !icon->geometry().isEmpty(); }, 10000));
  trayer.kill();
  trayer.waitForFinished();
}

}  // namespace
}  // namespace pw
