// The Qt UI backend against the portable UI classes, on a private X server.
#include "backends/qt/qt_ui_backend.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/qt/qt_code_page.h"
#include "backends/qt/qt_session.h"
#include "backends/sim/sim_platform.h"
#include "platform/code_page.h"
#include "qt_test_support.h"
#include "ui/controls.h"
#include "ui/menus.h"

namespace pw {
namespace {

using test::WaitUntil;
using test::WhenShown;

// Runs the portable UI classes on a simulated platform whose UI part is the real Qt backend, with
// a new application for each test. The tests work in both directions: they change a portable
// object and look at the widget Widget() finds for it, or they send Qt events to the widget and
// look at what the object and its handlers got.
class QtUi : public ::testing::Test {
 protected:
  QtUi() {
    // Set before platform() is called for the application, so that the forms made under it get Qt
    // widgets.
    sim.ui = &ui;
    app = std::make_unique<TApplication>(sim.platform());
    app->SetTitle("Padwise");
  }
  // The application goes while sim and ui still exist. A destructor's body runs before the members
  // are destroyed, so this holds whatever order they are declared in.
  ~QtUi() override { app.reset(); }

  // A form with a fixed dialog frame, shown and mapped.
  TForm* ShownDialog(int width = 300, int height = 120) {
    // The application is passed as the owner, so the tests that use this form do not delete it
    // themselves.
    auto* form = new TForm(app.get());
    form->SetCaption("Padwise");
    form->SetBorderStyle(TFormBorderStyle::bsDialog);
    form->SetClientWidth(width);
    form->SetClientHeight(height);
    form->Show();
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value: a form that
    // does not show is reported, and the test goes on.
    EXPECT_TRUE(WaitUntil([&] { return ui.WidgetOf(*form)->isVisible(); }));
    return form;
  }

  // The Qt widget behind a portable component, as class W. Null if the backend has no widget for
  // it or the widget is of another class, so asking for the right W is part of what a test checks.
  template <class W>
  W* Widget(const TComponent& component) {
    return qobject_cast<W*>(ui.WidgetOf(component));
  }

  SimPlatform sim;
  QtUiBackend ui;
  std::unique_ptr<TApplication> app;
};

// --- the Windows-1252 code page ---------------------------------------------------------------

// What the backends may touch from where: widgets only from the application's thread.
TEST(QtSessionThread, OnlyTheApplicationsThreadIsTheUiThread) {
  EXPECT_TRUE(OnQtUiThread());
  // Starts as the wrong answer, so that a worker that never wrote its result fails the test. The
  // join makes the write visible here before it is read.
  bool onWorker = true;
  std::thread worker([&onWorker] { onWorker = OnQtUiThread(); });
  worker.join();
  EXPECT_FALSE(onWorker);
}

TEST(QtCodePage, EveryByteSurvivesTheTripToUnicodeAndBack) {
  // An int, because an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string ansi(1, static_cast<char>(byte));
    const QString text = AnsiToQString(ansi);
    // One byte must become one UTF-16 unit. ASSERT, because the next check reads the character at
    // 0.
    ASSERT_EQ(text.size(), 1) << byte;
    EXPECT_EQ(char32_t{text.at(0).unicode()}, UnicodeOfAnsi(static_cast<unsigned char>(byte)))
        << byte;
    EXPECT_EQ(QStringToAnsi(text), ansi) << byte;
  }
}

// The test above compares conversions with each other, so a mistake they share would pass it.
// These pairs are fixed values. Bytes 0x80 to 0x9F are where Windows-1252 departs from Latin-1:
// 0x80 is U+20AC, while 0xE9 is U+00E9 in both.
TEST(QtCodePage, KnownCharactersAndOnesTheCodePageLacks) {
  struct Case {
    unsigned char byte;
    char32_t unicode;
  };
  for (const Case& c :
       {Case{0x41, U'A'}, Case{0x80, U'\u20AC'}, Case{0x8A, U'\u0160'}, Case{0x9F, U'\u0178'},
        Case{0xA3, U'\u00A3'}, Case{0xE9, U'\u00E9'}, Case{0xFF, U'\u00FF'}}) {
    EXPECT_EQ(AnsiToQString(std::string(1, static_cast<char>(c.byte))).at(0).unicode(), c.unicode);
    // The length 1 is needed: c.unicode is a single character with no terminating zero after it.
    EXPECT_EQ(QStringToAnsi(QString::fromUcs4(&c.unicode, 1)),
              std::string(1, static_cast<char>(c.byte)));
  }
  // U+1F600 takes two UTF-16 units but must still give one question mark, not one for each half of
  // the pair.
  for (char32_t lacking : {U'\u03A9', U'\u4E2D', U'\U0001F600', U'\u0100'})
    EXPECT_EQ(QStringToAnsi(QString::fromUcs4(&lacking, 1)), "?");
  EXPECT_EQ(QStringToAnsi(QString::fromUtf8("a\u03A9b")), "a?b");
}

// --- forms and controls -----------------------------------------------------------------------

TEST_F(QtUi, ControlsAreDrawnWhereAndAsTheObjectsSay) {
  TForm* form = ShownDialog(300, 120);
  // The controls are added to a form that is already on the screen. Qt leaves a child added to a
  // visible parent hidden until it is shown, so the isVisible check below covers that step too.
  auto* button = new TSpeedButton(form);
  button->SetBounds(8, 40, 20, 20);
  // One Windows-1252 byte, which the button must show as U+00E9.
  button->SetCaption("\xE9");
  auto* label = new TLabel(form);
  // Without this the label would take its size from its caption, and the geometry check below
  // would not find 160 by 13.
  label->SetAutoSize(false);
  label->SetBounds(8, 66, 160, 13);
  label->SetCaption("You set key value = -23");
  auto* combo = new TComboBox(form);
  combo->SetBounds(115, 6, 135, 19);
  combo->AddItem("None");
  combo->AddItem("RMT-420");
  combo->SetItemIndex(1);
  combo->SetEnabled(false);

  QWidget* window = ui.WidgetOf(*form);
  EXPECT_EQ(window->windowTitle(), "Padwise");
  EXPECT_EQ(Widget<QToolButton>(*button)->geometry(), QRect(8, 40, 20, 20));
  EXPECT_EQ(Widget<QToolButton>(*button)->text(), QString::fromUtf8("\u00E9"));
  EXPECT_EQ(Widget<QLabel>(*label)->geometry(), QRect(8, 66, 160, 13));
  EXPECT_EQ(Widget<QLabel>(*label)->text(), "You set key value = -23");
  EXPECT_EQ(Widget<QComboBox>(*combo)->geometry(), QRect(115, 6, 135, 19));
  EXPECT_EQ(Widget<QComboBox>(*combo)->count(), 2);
  EXPECT_EQ(Widget<QComboBox>(*combo)->currentText(), "RMT-420");
  EXPECT_FALSE(Widget<QComboBox>(*combo)->isEnabled());
  EXPECT_TRUE(Widget<QToolButton>(*button)->isVisible());

  // Later changes reach the widgets.
  combo->SetVisible(false);
  EXPECT_FALSE(Widget<QComboBox>(*combo)->isVisible());
  button->SetBounds(40, 40, 20, 20);
  EXPECT_EQ(Widget<QToolButton>(*button)->geometry(), QRect(40, 40, 20, 20));
  combo->ClearItems();
  EXPECT_EQ(Widget<QComboBox>(*combo)->count(), 0);

  // An auto-sized label grows with its text.
  auto* status = new TLabel(form);
  status->SetBounds(8, 8, 10, 13);
  status->SetCaption("Can not find RMT-420 device!");
  // Auto-sizing was not turned on, so it is the default. The label was given a width of 10, far
  // less than its caption needs, so the check can pass only if the widget grew.
  QLabel* statusWidget = Widget<QLabel>(*status);
  EXPECT_GE(statusWidget->width(),
            statusWidget->fontMetrics().horizontalAdvance(statusWidget->text()));

  // A control that goes takes its widget with it.
  delete button;
  EXPECT_EQ(ui.WidgetOf(*button), nullptr);
  // This was the form's only tool button. No events run between the delete and this count, so a
  // widget merely scheduled for deletion would still be found: it has to go at once.
  EXPECT_EQ(window->findChildren<QToolButton*>().size(), 0);
}

TEST_F(QtUi, DialogFrameIsFixedWithACloseBoxOnly) {
  TForm* form = ShownDialog(334, 131);
  QWidget* window = ui.WidgetOf(*form);
  EXPECT_EQ(window->size(), QSize(334, 131));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window->minimumSize(), QSize(334, 131));
  EXPECT_EQ(window->maximumSize(), QSize(334, 131));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // A new client size follows the form, and the frame stays fixed.
  form->SetClientWidth(269);
  // Only the width was set: 334 becomes 269, and the height stays 131.
  EXPECT_EQ(window->maximumSize(), QSize(269, 131));
  // Qt hides a window when its flags are set, so a backend that sets them again for the new size
  // must also show the window again.
  EXPECT_TRUE(window->isVisible());
}

TEST_F(QtUi, ChannelButtonsAreAGroupWithAtMostOneDownAndAllUpAllowed) {
  TForm* form = ShownDialog();
  std::vector<TSpeedButton*> channels;
  for (int i = 0; i < 3; ++i) {
    auto* b = new TSpeedButton(form);
    // Left edges at 8, 40 and 72, so the 20 wide buttons do not overlap.
    b->SetBounds(8 + 32 * i, 40, 20, 20);
    b->SetGroupIndex(1);
    b->SetAllowAllUp(true);
    channels.push_back(b);
  }
  // Has no group index, so a click must neither leave it down nor release the channel that is
  // down.
  auto* ok = new TSpeedButton(form);
  ok->SetBounds(200, 90, 80, 20);
  ok->SetCaption("OK");
  int okClicks = 0;
  ok->OnClick = [&](TObject*) { ++okClicks; };

  auto click = [&](TSpeedButton* b) { QTest::mouseClick(Widget<QToolButton>(*b), Qt::LeftButton); };
  // The state of the channels as one character each, D for down: "-D-" is the middle one. On the
  // way it checks that each widget's checked state agrees with its object, so every call tests
  // both sides.
  auto shown = [&] {
    std::string s;
    for (TSpeedButton* b : channels) {
      EXPECT_EQ(Widget<QToolButton>(*b)->isChecked(), b->Down());
      s += b->Down() ? 'D' : '-';
    }
    return s;
  };

  click(channels[0]);
  EXPECT_EQ(shown(), "D--");
  click(channels[1]);
  EXPECT_EQ(shown(), "-D-");
  // A second click on the button that is down releases it, which AllowAllUp permits. Without that
  // a group keeps one button down.
  click(channels[1]);
  EXPECT_EQ(shown(), "---");
  // Set from code and not by a click: the widget must follow here as well.
  channels[2]->SetDown(true);
  EXPECT_EQ(shown(), "--D");
  click(ok);
  EXPECT_EQ(okClicks, 1);
  EXPECT_FALSE(Widget<QToolButton>(*ok)->isChecked());
  EXPECT_EQ(shown(), "--D");
  // Buttons never take the focus away from the form.
  EXPECT_FALSE(Widget<QToolButton>(*channels[0])->hasFocus());
  EXPECT_EQ(Widget<QToolButton>(*channels[0])->focusPolicy(), Qt::NoFocus);
}

// Counts its wakes and notes whether the latest one ran on the application's thread.
class WakingForm : public TForm {
 public:
  using TForm::TForm;
  void WakeUp() override {
    ++wakeUps;
    onUiThread = QThread::currentThread() == qApp->thread();
  }
  int wakeUps = 0;
  bool onUiThread = false;
};

TEST_F(QtUi, AWakeFromAnotherThreadRunsOnTheUiThreadAndAFormGoneGetsNothing) {
  auto* form = new WakingForm(app.get());
  auto* gone = new WakingForm(app.get());
  // The handles are asked for here, on the UI thread, so that the worker's wakes meet forms that
  // already have them.
  form->Handle();
  gone->Handle();
  std::thread worker([&] {
    ui.Wake(*form);
    ui.Wake(*gone);
  });
  // After the join the worker no longer touches either form, so deleting one is no race. What is
  // left is the delivery, which needs this thread to handle events.
  worker.join();
  delete gone;  // its wake is still in the pipe
  EXPECT_TRUE(WaitUntil([&] { return form->wakeUps > 0; }));
  EXPECT_TRUE(form->onUiThread);
  // One Wake gives one WakeUp, and the wake meant for the deleted form does not end up here.
  EXPECT_EQ(form->wakeUps, 1);
}

TEST_F(QtUi, AHighlightIsDrawnOverTheButtonForItsTimeAndLeavesItsDownStateAlone) {
  TForm* form = ShownDialog();
  auto* up = new TSpeedButton(form);
  up->SetBounds(8, 40, 20, 20);
  auto* down = new TSpeedButton(form);
  down->SetBounds(40, 40, 20, 20);
  down->SetGroupIndex(1);
  down->SetDown(true);

  // One button is up and one is down, so a highlight that worked by changing the down state would
  // show on at least one of them. The time is in milliseconds.
  for (TSpeedButton* b : {up, down}) ui.Highlight(*b, 150);
  for (TSpeedButton* b : {up, down}) {
    QWidget* plate = ui.HighlightOf(*b);
    ASSERT_NE(plate, nullptr);
    // The plate's position is in the button's own coordinates: it starts at 0,0 and covers the
    // whole button.
    EXPECT_EQ(plate->geometry(), Widget<QToolButton>(*b)->rect());
    // Clicks still reach the button below it.
    EXPECT_TRUE(plate->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
  EXPECT_FALSE(Widget<QToolButton>(*up)->isChecked());
  EXPECT_TRUE(Widget<QToolButton>(*down)->isChecked());
  int clicks = 0;
  up->OnClick = [&clicks](TObject*) { ++clicks; };
  // QTest sends the click straight to the button, so this shows that the button works while
  // highlighted. That the plate lets real clicks through rests on the attribute checked above.
  QTest::mouseClick(Widget<QToolButton>(*up), Qt::LeftButton, Qt::KeyboardModifiers(),
                    Widget<QToolButton>(*up)->rect().center());
  EXPECT_EQ(clicks, 1);

  EXPECT_TRUE(WaitUntil([&] { return ui.HighlightOf(*up) == nullptr; }));
  EXPECT_TRUE(WaitUntil([&] { return ui.HighlightOf(*down) == nullptr; }));
  EXPECT_TRUE(down->Down());
  EXPECT_TRUE(Widget<QToolButton>(*down)->isChecked());
}

TEST_F(QtUi, TypedCharactersReachTheFormAsWindows1252Bytes) {
  TForm* form = ShownDialog();
  std::vector<unsigned char> typed;
  // The cast keeps bytes from 0x80 up positive where char is signed, so that 0xE9 compares as 233.
  form->OnKeyPress = [&](TObject*, char& key) { typed.push_back(static_cast<unsigned char>(key)); };

  struct Case {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    // No value means that the form must get no key press at all.
    std::optional<unsigned char> byte;
  };
  // The text of the event decides, not the key code. Enter and Escape arrive as 13 and 27, and
  // ctrl+c as 3. Delete and alt+x carry text but must give nothing. Omega and the emoji are
  // dropped too, not turned into the question mark that QStringToAnsi gives for them.
  const Case cases[] = {
      {"letter", Qt::Key_A, Qt::NoModifier, "a", 'a'},
      {"capital", Qt::Key_A, Qt::ShiftModifier, "A", 'A'},
      {"digit", Qt::Key_7, Qt::NoModifier, "7", '7'},
      {"e acute", Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\u00E9"), 0xE9},
      {"euro", Qt::Key_E, Qt::GroupSwitchModifier, QString::fromUtf8("\u20AC"), 0x80},
      {"enter", Qt::Key_Return, Qt::NoModifier, "\r", 13},
      {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", 27},
      {"ctrl+c", Qt::Key_C, Qt::ControlModifier, "\x03", 3},
      {"F1", Qt::Key_F1, Qt::NoModifier, "", std::nullopt},
      {"shift alone", Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
      {"delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", std::nullopt},
      {"alt+x", Qt::Key_X, Qt::AltModifier, "x", std::nullopt},
      {"omega", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u03A9"), std::nullopt},
      {"emoji", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\U0001F600"), std::nullopt},
  };
  for (const Case& c : cases) {
    typed.clear();
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
    // sendEvent delivers before it returns, so the result can be checked at once. It does not take
    // ownership, so the event may live on the stack.
    QApplication::sendEvent(ui.WidgetOf(*form), &press);
    if (c.byte)
      EXPECT_EQ(typed, std::vector<unsigned char>{*c.byte}) << c.what;
    else
      EXPECT_TRUE(typed.empty()) << c.what;
  }
}

TEST_F(QtUi, TheCloseBoxAsksTheFormWhichDecides) {
  // Made before the main form but not through CreateForm, so being first does not make it the main
  // form.
  auto* form = new TForm(app.get());
  TForm* main = nullptr;
  app->CreateForm(main);
  main->SetClientWidth(200);
  main->SetClientHeight(100);
  main->Show();
  bool allow = false;
  int closes = 0;
  main->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = allow; };
  main->OnClose = [&](TObject*, TCloseAction&) { ++closes; };

  // QWidget::close sends the same close event as the close box does. With the query refused,
  // OnClose is not reached and the window stays.
  ui.WidgetOf(*main)->close();
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(app->Terminated());
  EXPECT_TRUE(ui.WidgetOf(*main)->isVisible());

  allow = true;
  ui.WidgetOf(*main)->close();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(app->Terminated());

  // Another form only hides.
  form->Show();
  ui.WidgetOf(*form)->close();
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(ui.WidgetOf(*form)->isVisible());
}

TEST_F(QtUi, FormHandlesAreStableDistinctAndForgottenWithTheirForm) {
  auto* first = new TForm(app.get());
  auto* second = new TForm(app.get());
  const HWND a = ui.FormHandle(*first);
  const HWND b = ui.FormHandle(*second);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, ui.ApplicationHandle());
  // New window flags can make Qt create the native window again under another id. The handle must
  // stay the same, because others have kept it.
  first->SetBorderStyle(TFormBorderStyle::bsDialog);
  first->Show();
  EXPECT_EQ(ui.FormHandle(*first), a);
  EXPECT_EQ(ui.FormFromHandle(a), first);
  EXPECT_EQ(ui.FormFromHandle(b), second);
  delete first;
  EXPECT_EQ(ui.FormFromHandle(a), nullptr);
  EXPECT_EQ(ui.FormFromHandle(b), second);
}

TEST_F(QtUi, TheFirstShowingCentresAndALaterOneReturnsWhereTheUserLeftIt) {
  auto* form = new TForm(app.get());
  form->SetBorderStyle(TFormBorderStyle::bsDialog);
  form->SetClientWidth(300);
  form->SetClientHeight(120);
  form->SetPosition(TPosition::poScreenCenter);
  form->Show();
  QWidget* window = ui.WidgetOf(*form);
  ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Centred by the form's whole width, not its client width: a form with a Width of 300 on a
  // screen 1000 wide would be at 350.
  EXPECT_EQ(form->Left(), (screen.width() - form->Width()) / 2);
  EXPECT_EQ(form->Top(), (screen.height() - form->Height()) / 2);
  // The form knows its position at once, but the window gets there through the X server, so this
  // has to wait.
  EXPECT_TRUE(WaitUntil([&] { return window->pos() == QPoint(form->Left(), form->Top()); }));

  window->move(40, 50);  // as the user drags it
  EXPECT_TRUE(WaitUntil([&] { return form->Left() == 40 && form->Top() == 50; }));
  form->Hide();
  EXPECT_FALSE(window->isVisible());
  form->Show();
  ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  // The position is still poScreenCenter, yet the second showing must not centre the form again.
  EXPECT_EQ(window->pos(), QPoint(40, 50));
  EXPECT_EQ(form->Left(), 40);
}

TEST_F(QtUi, AUserResizeOfASizeableFormReachesItsClientSize) {
  // The border style is left at its default, which can be resized. With bsDialog the equal minimum
  // and maximum sizes would refuse the new size.
  auto* form = new TForm(app.get());
  form->SetClientWidth(300);
  form->SetClientHeight(120);
  form->Show();
  QWidget* window = ui.WidgetOf(*form);
  ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }));
  window->resize(400, 250);  // as the user drags the frame
  EXPECT_TRUE(WaitUntil([&] { return form->ClientWidth() == 400 && form->ClientHeight() == 250; }));
  // When the form takes over the size it must not send a different one back to the window.
  EXPECT_EQ(window->size(), QSize(400, 250));
}

// --- menus, error box, loop -------------------------------------------------------------------

TEST_F(QtUi, ThePopupMenuOpensAtThePointAndClicksTheChosenItem) {
  TForm* form = ShownDialog();
  auto* menu = new TPopupMenu(form);
  std::vector<std::string> clicked;
  for (const char* caption : {"Adjust", "Close"}) {
    TMenuItem* item = menu->AddItem(caption, caption);
    item->OnClick = [&clicked, caption](TObject*) { clicked.push_back(caption); };
  }
  // Null while no popup is open, which keeps WhenShown polling.
  auto findMenu = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };

  QPoint openedAt;
  QStringList captions;
  // Arranged before Popup, which runs its own event loop and returns only when the menu has
  // closed. For the same reason the lambda may capture locals by reference.
  WhenShown<QMenu>(findMenu, [&](QMenu* popup) {
    openedAt = popup->pos();
    for (QAction* action : popup->actions()) captions << action->text();
    popup->setActiveAction(popup->actions().at(1));
    QTest::keyClick(popup, Qt::Key_Return);
  });
  menu->Popup(200, 150);
  EXPECT_EQ(openedAt, QPoint(200, 150));
  EXPECT_EQ(captions, QStringList({"Adjust", "Close"}));
  // Checked without waiting: the item's OnClick has run by the time Popup returns.
  EXPECT_EQ(clicked, std::vector<std::string>{"Close"});

  // Dismissed: nothing is clicked.
  WhenShown<QMenu>(findMenu, [](QMenu* popup) { QTest::keyClick(popup, Qt::Key_Escape); });
  menu->Popup(10, 10);
  EXPECT_EQ(clicked.size(), 1u);
}

TEST_F(QtUi, WhatAMenuItemRaisesIsShownInTheErrorBoxAndTheProgramGoesOn) {
  TForm* form = ShownDialog();
  auto* menu = new TPopupMenu(form);
  // Thrown without a full stop, but shown with one. ShowError adds none, as the last case of the
  // next test shows, so it is added before the text gets there.
  menu->AddItem("Adjust", "N1")->OnClick = [](TObject*) {
    throw Exception("Failed to set data for 'KeySet'");
  };

  QString title, text;
  WhenShown<QMenu>([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                   [](QMenu* popup) {
                     popup->setActiveAction(popup->actions().at(0));
                     QTest::keyClick(popup, Qt::Key_Return);
                   });
  // Both helpers have to be waiting before Popup is called, because the box opens while that call
  // is still running. This one polls in vain until the click on the item has thrown.
  WhenShown<QMessageBox>(
      [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
      [&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
      });
  menu->Popup(100, 100);
  EXPECT_EQ(title, "Padwise");
  EXPECT_EQ(text, "Failed to set data for 'KeySet'.");
}

TEST_F(QtUi, TheErrorBoxIsCriticalWithTheCaptionAndOneOkButton) {
  struct Case {
    std::string message;
    QString shown;
  };
  // A message may be UTF-8 or Windows-1252. In the second case the bytes C3 AB are valid UTF-8 and
  // become one character, U+00EB. The third is not valid UTF-8, so it is read as Windows-1252: E9
  // is U+00E9 and 80 is the euro sign.
  const Case cases[] = {
      {"Invalid data type for 'KeySet'.", "Invalid data type for 'KeySet'."},
      {"Cannot read /home/zo\xC3\xAB/keys.conf.",
       QString::fromUtf8("Cannot read /home/zo\u00EB/keys.conf.")},
      {"\xE9t\xE9 \x80", QString::fromUtf8("\u00E9t\u00E9 \u20AC")},
  };
  for (const Case& c : cases) {
    QString title, text;
    // Starts as something other than the expected icon, so a box that never opened cannot pass.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    qsizetype buttons = 0;
    WhenShown<QMessageBox>(
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
        [&](QMessageBox* box) {
          title = box->windowTitle();
          text = box->text();
          icon = box->icon();
          buttons = box->buttons().size();
          box->button(QMessageBox::Ok)->click();
        });
    // On the UI thread this returns only after the box is closed, so the results are ready on the
    // next line.
    ui.ShowError("Padwise", c.message);
    EXPECT_EQ(title, "Padwise");
    EXPECT_EQ(text, c.shown);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
  }
}

TEST_F(QtUi, AnErrorFromAnotherThreadIsShownOnTheUiThread) {
  QString text;
  bool onUiThread = false;
  WhenShown<QMessageBox>(
      [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
      [&](QMessageBox* box) {
        text = box->text();
        onUiThread =
            box->thread() == QThread::currentThread() && QThread::currentThread() == qApp->thread();
        box->button(QMessageBox::Ok)->click();
      });
  std::thread worker([this] { ui.ShowError("Padwise", "from the worker"); });
  // No events are handled here while this thread waits, so ShowError must return on the worker
  // without waiting for the box. If it waited, both threads would hang. The box then opens inside
  // the WaitUntil below.
  worker.join();
  EXPECT_TRUE(WaitUntil([&] { return !text.isEmpty(); }));
  EXPECT_EQ(text, "from the worker");
  EXPECT_TRUE(onUiThread);
}

TEST_F(QtUi, QuitEndsRunFromAnyThreadAndAQuitBeforeRunEndsItAtOnce) {
  // A run that does not end in time is ended by the watchdog, and the test fails.
  bool watchdog = false;
  QTimer dog;
  dog.setSingleShot(true);
  QObject::connect(&dog, &QTimer::timeout, [&] {
    watchdog = true;
    // Ends the loop directly and not through ui.Quit, which is what is being tested.
    QCoreApplication::exit(1);
  });

  // Started once, so the 5 seconds cover all three runs together.
  dog.start(5000);
  std::thread other;
  // The timer fires only once the loop is running, so this Quit comes from another thread while
  // Run is under way.
  QTimer::singleShot(0, [&] { other = std::thread([this] { ui.Quit(); }); });
  ui.Run(*app);
  other.join();
  EXPECT_FALSE(watchdog);

  // No loop is running yet, so the request has to be remembered until Run sees it and returns.
  ui.Quit();
  ui.Run(*app);
  EXPECT_FALSE(watchdog);

  // The quit used up before the loop leaves nothing behind that would end the next run.
  bool timerRan = false;
  // If an earlier quit were still pending, Run would return before the 50 ms are over and timerRan
  // would stay false.
  QTimer::singleShot(50, [&] {
    timerRan = true;
    ui.Quit();
  });
  ui.Run(*app);
  EXPECT_TRUE(timerRan);
  EXPECT_FALSE(watchdog);
}

}  // namespace
}  // namespace pw
