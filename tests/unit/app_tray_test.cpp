// The notification-area icon: its record, its messages and its menu.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

using TrayTest = AppTest;

TEST_F(TrayTest, TheIconIsAddedOnceWithItsRecord) {
  // Set before Start, because the record takes the icon's handle when it is added there.
  ui.SetApplicationIcon(0x1CE);
  Start();

  const std::vector<SimNotifyArea::Call> calls = notify.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].dwMessage, NIM_ADD);
  const NOTIFYICONDATAA& d = calls[0].data;
  // Six fields of four bytes and the tip of 64 make 88.
  EXPECT_EQ(d.cbSize, 88u);
  EXPECT_EQ(d.hWnd, form->Handle());
  EXPECT_NE(d.hWnd, 0u);
  EXPECT_EQ(d.uID, 1034u);
  // 7 is NIF_MESSAGE, NIF_ICON and NIF_TIP together (1 + 2 + 4), so the callback number, the icon
  // and the tip all count.
  EXPECT_EQ(d.uFlags, 7u);
  EXPECT_EQ(d.uCallbackMessage, 1044u);
  EXPECT_EQ(d.hIcon, 0x1CEu);
  // The initialiser fills the rest of the array with zeros, and memcmp compares all 64 bytes. A
  // string comparison would stop at the first zero and miss leftovers behind it.
  const char tip[64] = "Padwise";
  EXPECT_EQ(std::memcmp(d.szTip, tip, sizeof tip), 0) << "the tip is \"Padwise\" and zeros";
}

// wParam is the icon's id and lParam the mouse message. The last two cases carry other ids and act
// the same, so the message alone decides; shows and menu are never both true.
struct TrayCase {
  const char* name;
  WPARAM wParam;
  LPARAM lParam;
  bool shows;
  bool menu;
};
void PrintTo(const TrayCase& c, std::ostream* os) {
  *os << c.name;
}

const TrayCase kTrayCases[] = {
    {"DoubleClickShows", TRAY_ICON_ID, WM_LBUTTONDBLCLK, true, false},
    {"RightButtonOpensTheMenu", TRAY_ICON_ID, WM_RBUTTONDOWN, false, true},
    {"LeftClickDoesNothing", TRAY_ICON_ID, WM_LBUTTONDOWN, false, false},
    {"LeftReleaseDoesNothing", TRAY_ICON_ID, WM_LBUTTONUP, false, false},
    {"RightReleaseDoesNothing", TRAY_ICON_ID, WM_RBUTTONUP, false, false},
    {"MovementDoesNothing", TRAY_ICON_ID, WM_MOUSEMOVE, false, false},
    {"MiddleButtonDoesNothing", TRAY_ICON_ID, 0x0207, false, false},
    {"OtherIdDoubleClickShows", 0, WM_LBUTTONDBLCLK, true, false},
    {"OtherIdRightButtonOpensTheMenu", 77, WM_RBUTTONDOWN, false, true},
};

class TrayMessageTest : public AppTest, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(TrayMessageTest, ActsThenPassesTheMessageOn) {
  const TrayCase& c = GetParam();
  Start();
  sim.windows.SetCursor(POINT{640, 1050});

  // Tray takes the mouse message first and the id second, the reverse of their order in the window
  // message.
  Tray(c.lParam, c.wParam);

  EXPECT_EQ(form->Visible(), c.shows);
  EXPECT_EQ(ui.ViewOf(*form)->visible, c.shows);
  EXPECT_EQ(ui.Popups().size(), c.menu ? 1u : 0u);
  // Whatever it did, the message went on to the default handling, once and unchanged.
  const std::vector<HeadlessUi::DefaultMessage> passed = ui.DefaultHandled();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].hWnd, form->Handle());
  EXPECT_EQ(passed[0].message.Msg, WM_TRAYNOTIFY);
  EXPECT_EQ(passed[0].message.WParam, c.wParam);
  EXPECT_EQ(passed[0].message.LParam, c.lParam);
}

INSTANTIATE_TEST_SUITE_P(Messages, TrayMessageTest, ::testing::ValuesIn(kTrayCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(TrayTest, TheMenuOpensAtTheCursorAndAdjustShowsTheWindow) {
  Start();
  sim.windows.SetCursor(POINT{640, 1050});

  Tray(WM_RBUTTONDOWN);

  ASSERT_EQ(ui.Popups().size(), 1u);
  const HeadlessUi::PopupRecord popup = ui.Popups()[0];
  EXPECT_EQ(popup.menu, form->PopupMenu1);
  EXPECT_EQ(popup.items, (std::vector<std::string>{"Adjust", "Close"}));
  EXPECT_EQ(popup.x, 640);
  EXPECT_EQ(popup.y, 1050);
  // Opening the menu must leave the window hidden; only choosing Adjust shows it.
  EXPECT_FALSE(form->Visible());

  EXPECT_TRUE(ui.ChooseMenuItem("Adjust"));
  EXPECT_TRUE(form->Visible());
  EXPECT_FALSE(app->Terminated());
}

TEST_F(TrayTest, CloseInTheMenuEndsTheProgramAndTakesTheIcon) {
  Start();
  Tray(WM_RBUTTONDOWN);

  // The icon has to be gone by the time the choice returns, not at some later teardown.
  EXPECT_TRUE(ui.ChooseMenuItem("Close"));

  EXPECT_TRUE(app->Terminated());
  EXPECT_TRUE(notify.Icons().empty());
}

TEST_F(TrayTest, ADoubleClickOnTheShownWindowBringsItToTheFront) {
  Start();
  Tray(WM_LBUTTONDBLCLK);
  // The first showing may already have counted as bringing the window forward, so the second
  // double click is measured as a difference from here.
  const int fronts = ui.FrontCount(*form);

  Tray(WM_LBUTTONDBLCLK);

  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(ui.FrontCount(*form), fronts + 1);
}

}  // namespace
}  // namespace pw::test
