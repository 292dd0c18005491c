// The tray on Qt: on a private X server with trayer as the tray host (Tray*), without any
// (NoTray*), and with a StatusNotifierItem host on a private session bus (StatusNotifier*,
// through with-sni-host.sh).
#include "backends/qt/qt_notify_area.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <cstring>
#include <string>
#include <vector>

#include "backends/qt/qt_notices.h"
#include "backends/qt/qt_ui_backend.h"
#include "backends/sim/sim_platform.h"
#include "qt_test_support.h"
#include "ui/menus.h"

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
  // Its problems go through the notices, as the program has it: they say each one once.
  QtNotices notices{[]() -> QSystemTrayIcon* { return nullptr; }};
  QtNotifyArea tray{ui, notices.Report()};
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

// A form's tray menu: one whose items record their clicks.
TPopupMenu* TrayMenuOf(TForm* form, std::vector<std::string>& clicks) {
  auto* menu = new TPopupMenu(form);
  for (const char* caption : {"Adjust", "Close"}) {
    TMenuItem* item = menu->AddItem(caption, caption);
    item->OnClick = [&clicks, caption](TObject*) { clicks.emplace_back(caption); };
  }
  return menu;
}

// On an X tray the form pops its menu up itself: the icon has no menu of Qt's, which would
// open beside it, and the mouse messages are those of an X tray.
TEST_F(TrayTest, OnAnXTrayTheFormPopsItsOwnMenu) {
  std::vector<std::string> clicks;
  ui.SetTrayMenu(*form, TrayMenuOf(form, clicks));
  NOTIFYICONDATAA add = Record(true);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  EXPECT_FALSE(QtNotifyArea::StatusNotifierItems());
  QSystemTrayIcon* icon = tray.TrayIcon(add.hWnd, kIconId);
  EXPECT_EQ(icon->contextMenu(), nullptr);
  emit icon->activated(QSystemTrayIcon::Context);
  emit icon->activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(WaitUntil([&] { return form->received.size() == 2; }));
  EXPECT_EQ(form->received[0].LParam, WM_RBUTTONDOWN);
  EXPECT_EQ(form->received[1].LParam, WM_LBUTTONDOWN);
}

// Run on a session bus where padwise_sni_host is the watcher and the host.
class StatusNotifierTest : public TrayTest {
 protected:
  StatusNotifierTest() { ui.SetTrayMenu(*form, TrayMenuOf(form, clicks)); }

  // The bus name of this process's item, once the watcher lists it; empty if it does not.
  static QString ItemService() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString found;
    WaitUntil([&] {
      QDBusMessage get =
          QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                         "org.freedesktop.DBus.Properties", "Get");
      get << QString("org.kde.StatusNotifierWatcher") << QString("RegisteredStatusNotifierItems");
      const QDBusMessage reply = bus.call(get);
      if (reply.arguments().isEmpty()) return false;
      // Items of the tests before may still be listed, their connections closed.
      for (const QString& item :
           reply.arguments().at(0).value<QDBusVariant>().variant().toStringList()) {
        const QString service = item.section('/', 0, 0);
        if (bus.interface()->servicePid(service).value() == static_cast<uint>(getpid())) {
          found = service;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Calls a method of the item, as the host does, and waits for its answer.
  static bool CallItem(const QString& service, const char* method) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                       "org.kde.StatusNotifierItem", method);
    call << 0 << 0;
    // Not a blocking call: the item answers on this thread.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    return WaitUntil([&] { return pending.isFinished(); }) && !pending.isError();
  }

  std::vector<std::string> clicks;
};

TEST_F(StatusNotifierTest, TheIconIsAnItemWithTheFormsTrayMenu) {
  NOTIFYICONDATAA add = Record(true);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  ASSERT_TRUE(QtNotifyArea::StatusNotifierItems()) << "run through with-sni-host.sh";
  QSystemTrayIcon* icon = tray.TrayIcon(add.hWnd, kIconId);
  ASSERT_NE(icon->contextMenu(), nullptr);
  QStringList captions;
  for (const QAction* action : icon->contextMenu()->actions()) captions << action->text();
  EXPECT_EQ(captions, QStringList({"Adjust", "Close"}));
  EXPECT_FALSE(ItemService().isEmpty());
  EXPECT_FALSE(form->Visible());
}

// Activate opens the window as a double click does; SecondaryActivate is a middle click;
// ContextMenu, where the host has the menu, is no message: the form would pop its own up.
TEST_F(StatusNotifierTest, TheHostsCallsReachTheForm) {
  NOTIFYICONDATAA add = Record(true);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  const QString service = ItemService();
  ASSERT_FALSE(service.isEmpty());
  ASSERT_TRUE(CallItem(service, "Activate"));
  ASSERT_TRUE(CallItem(service, "ContextMenu"));
  ASSERT_TRUE(CallItem(service, "SecondaryActivate"));
  // Posted in the order of the calls: once the last is there, the others would be.
  ASSERT_TRUE(WaitUntil([&] { return form->received.size() == 2; }));
  EXPECT_EQ(form->received[0].Msg, kCallback);
  EXPECT_EQ(form->received[0].LParam, WM_LBUTTONDBLCLK);
  EXPECT_EQ(form->received[1].LParam, 0x0207);
  EXPECT_TRUE(clicks.empty());
}

// A chosen entry clicks the form's item later, on the UI thread, as the popup does; for a
// form that is gone by then, nothing. The icon's menu goes with the icon.
TEST_F(StatusNotifierTest, AnEntryClicksTheFormsItemLater) {
  NOTIFYICONDATAA add = Record(true);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  auto* other = new TrayForm(app.get());
  std::vector<std::string> otherClicks;
  ui.SetTrayMenu(*other, TrayMenuOf(other, otherClicks));
  NOTIFYICONDATAA second = add;
  second.hWnd = other->Handle();
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &second), 1);

  QPointer<QMenu> menu = tray.TrayIcon(add.hWnd, kIconId)->contextMenu();
  ASSERT_FALSE(menu.isNull());
  tray.TrayIcon(second.hWnd, kIconId)->contextMenu()->actions().at(0)->trigger();
  delete other;
  menu->actions().at(1)->trigger();
  EXPECT_TRUE(clicks.empty());
  ASSERT_TRUE(WaitUntil([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, std::vector<std::string>({"Close"}));
  EXPECT_TRUE(otherClicks.empty());

  NOTIFYICONDATAA remove = Record(false);
  ASSERT_EQ(tray.Shell_NotifyIconA(NIM_DELETE, &remove), 1);
  // Deleted later, as the icon is: outside a running loop, only when asked.
  EXPECT_TRUE(WaitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return menu.isNull();
  }));
}

// Run without a tray host.
TEST_F(TrayTest, NoTrayShowsTheWindowSaysSoOnceAndDocksWhenATrayStarts) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "run without --tray";
  testing::internal::CaptureStderr();
  NOTIFYICONDATAA add = Record(true);
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &add), 1);
  NOTIFYICONDATAA other = add;
  other.uID = kIconId + 1;
  EXPECT_EQ(tray.Shell_NotifyIconA(NIM_ADD, &other), 1);
  const std::string said = testing::internal::GetCapturedStderr();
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
