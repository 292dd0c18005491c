// The whole program with the real backends, in this process: an SDL virtual joystick with
// 16 buttons and 6 axes stands in for the kit (it exists only in the process that attaches
// it), the key table is a file in a scratch directory, the keystrokes go through XTest into
// an X window of the test's own, which has the focus. Runs on a private Xvfb with a tray.
#include <gtest/gtest.h>
#include <poll.h>

#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/PadwisePrj.h"
#include "app/PadwiseUnit.h"
#include "backends/linux/linux_key_store.h"
#include "backends/linux/linux_virtual_kit.h"
#include "backends/qt/qt_program.h"
#include "backends/qt/qt_session.h"
#include "backends/qt/qt_ui_backend.h"
#include "tests/lib/test_support.h"

// X11 last: its macros (Bool, Status) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace pw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChannel = 2;
constexpr char kSentinel = '/';  // channel 3: typed after the release of channel 2

struct Typed {
  KeySym keysym;
  unsigned state;
};

// A top-level X window that takes the focus and collects the key presses it receives.
class TestWindow {
 public:
  TestWindow() : FDisplay(XOpenDisplay(nullptr)) {
    if (FDisplay == nullptr) return;
    FWindow = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 400, 300, 200, 100, 0, 0,
                                  WhitePixel(FDisplay, DefaultScreen(FDisplay)));
    XStoreName(FDisplay, FWindow, "Padwise test window");
    XSelectInput(FDisplay, FWindow, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapRaised(FDisplay, FWindow);
    XFlush(FDisplay);
  }
  ~TestWindow() {
    if (FDisplay == nullptr) return;
    XDestroyWindow(FDisplay, FWindow);
    XCloseDisplay(FDisplay);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  bool Focus() {
    if (FDisplay == nullptr || !Next(MapNotify, 5000)) return false;
    XSetInputFocus(FDisplay, FWindow, RevertToParent, CurrentTime);
    XFlush(FDisplay);
    return Next(FocusIn, 5000).has_value();
  }

  // The next key press of a key that is not a modifier.
  std::optional<Typed> NextCharacter(int milliseconds = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      std::optional<XEvent> event = Next(KeyPress, static_cast<int>(left));
      if (!event) return std::nullopt;
      char text[8];
      KeySym keysym = NoSymbol;
      XLookupString(&event->xkey, text, sizeof text, &keysym, nullptr);
      if (IsModifierKey(keysym)) continue;
      return Typed{keysym, event->xkey.state};
    }
  }

 private:
  std::optional<XEvent> Next(int type, int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      while (XPending(FDisplay) > 0) {
        XEvent event;
        XNextEvent(FDisplay, &event);
        if (event.type == type) return event;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{ConnectionNumber(FDisplay), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  Display* FDisplay;
  Window FWindow = 0;
};

// Scratch directories for the key file and the rendezvous, named in the environment.
class ScratchHome {
 public:
  ScratchHome() {
    fs::create_directory(FScratch.Dir() / "config");
    fs::create_directory(FScratch.Dir() / "run");
    fs::permissions(FScratch.Dir() / "run", fs::perms::owner_all);
    setenv("XDG_CONFIG_HOME", (FScratch.Dir() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (FScratch.Dir() / "run").c_str(), 1);
  }
  ~ScratchHome() {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  test::Scratch FScratch{"padwise-e2e"};
};

void StoreKeySet(const std::string& keys) {
  LinuxKeyStore store(LinuxKeyStore::DefaultFile());
  KeyStore::Key key = 0;
  ASSERT_TRUE(store.OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key));
  ASSERT_TRUE(store.WriteString(key, "KeySet", keys));
  store.Close(key);
}

struct Case {
  const char* name;
  char stored;
  KeySym keysym;
  bool shift;
};

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, APadHitTypesItsChannelsCharacterAndItsReleaseNothing) {
  const Case& c = GetParam();
  ScratchHome home;
  StoreKeySet(std::string("z") + c.stored + kSentinel);
  test::VirtualKit kit;
  ASSERT_TRUE(kit.Ready()) << kit.Error();

  QtProgram program;
  bool ran = false;
  std::string comboText, label2;
  int comboCount = 0;
  std::optional<Typed> hit, afterRelease;
  bool focused = false;

  QTimer::singleShot(0, [&] {
    ran = true;
    auto* form = dynamic_cast<TPadwiseForm*>(program.Ui().Forms().at(0));
    auto* combo = qobject_cast<QComboBox*>(program.Ui().WidgetOf(*form->ComboBox1));
    comboText = combo->currentText().toStdString();
    comboCount = combo->count();
    label2 = qobject_cast<QLabel*>(program.Ui().WidgetOf(*form->Label2))->text().toStdString();

    TestWindow window;
    focused = window.Focus();
    if (focused) {
      kit.Set(kChannel, true);
      hit = window.NextCharacter();
      kit.Set(kChannel, false);
      // A higher channel: were both changes seen in one cycle, the release would come
      // first, so anything it typed would arrive before the sentinel.
      kit.Set(kChannel + 1, true);
      afterRelease = window.NextCharacter();
      kit.Set(kChannel + 1, false);
    }
    // The window as the user sees it with the kit found, for a person to look at.
    if (const char* artifacts = std::getenv("PADWISE_ARTIFACTS")) {
      form->Application()->Deliver([form] { form->Show(); });
      QWidget* shown = program.Ui().WidgetOf(*form);
      if (QtSession::WaitUntil([&] { return shown->isVisible(); }, 5000)) {
        fs::create_directories(artifacts);
        shown->grab().save(
            QString::fromStdString(std::string(artifacts) + "/padwise-window-kit.png"));
      }
    }
    form->Application()->Deliver([form] { form->Close(); });
  });
  EXPECT_EQ(PadwisePrj(program.platform()), 0);

  ASSERT_TRUE(ran) << "the message loop never ran";
  EXPECT_EQ(comboText, "RMT-420");
  EXPECT_EQ(comboCount, 10);
  EXPECT_EQ(label2, "Drum Device");
  ASSERT_TRUE(focused) << "the test window did not get the focus";
  ASSERT_TRUE(hit.has_value()) << "nothing was typed";
  EXPECT_EQ(hit->keysym, c.keysym) << XKeysymToString(hit->keysym);
  EXPECT_EQ((hit->state & ShiftMask) != 0, c.shift);
  ASSERT_TRUE(afterRelease.has_value());
  EXPECT_EQ(afterRelease->keysym, static_cast<KeySym>(XK_slash))
      << "the release typed " << XKeysymToString(afterRelease->keysym);
}

INSTANTIATE_TEST_SUITE_P(Characters, EndToEnd,
                         ::testing::Values(Case{"LowerCase", 'q', XK_q, false},
                                           Case{"UpperCaseWithShift", 'Q', XK_Q, true},
                                           Case{"Digit", '7', XK_7, false},
                                           Case{"EnterFromByte13", '\r', XK_Return, false}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The kit attached only once the program runs, hit with the window shown, then detached.
TEST(EndToEndHotPlug, AKitAttachedAfterStartIsFoundTypesAndLightsItsButtonDetachedItIsGone) {
  ScratchHome home;
  StoreKeySet(std::string("z") + 'k' + kSentinel);

  QtProgram program;
  bool ran = false;
  std::string labelAtStart, labelFound, labelGone, comboFound;
  bool comboHiddenAtStart = false, comboShownFound = false;
  bool focused = false, lit = false, litButtonUp = false;
  std::optional<Typed> hit;
  std::string kitError;

  QTimer::singleShot(0, [&] {
    ran = true;
    auto* form = dynamic_cast<TPadwiseForm*>(program.Ui().Forms().at(0));
    auto* combo = qobject_cast<QComboBox*>(program.Ui().WidgetOf(*form->ComboBox1));
    auto* label = qobject_cast<QLabel*>(program.Ui().WidgetOf(*form->Label2));
    labelAtStart = label->text().toStdString();
    comboHiddenAtStart = combo->isHidden();

    auto kit = std::make_unique<test::VirtualKit>();
    if (!kit->Ready()) {
      kitError = kit->Error();
    } else {
      // SDL's device event reaches the UI thread as a device change; nothing polls for it.
      QtSession::WaitUntil([&] { return form->Jstick1->EnablePolling(); }, 5000);
      labelFound = label->text().toStdString();
      comboFound = combo->currentText().toStdString();
      comboShownFound = !combo->isHidden();

      TestWindow window;
      focused = window.Focus();
      if (focused) {
        kit->Set(kChannel, true);
        hit = window.NextCharacter();
        kit->Set(kChannel, false);
      }

      // The key assignment window shown: a hit lights its channel button.
      form->Application()->Deliver([form] { form->Show(); });
      QWidget* shown = program.Ui().WidgetOf(*form);
      QtSession::WaitUntil([&] { return shown->isVisible(); }, 5000);
      kit->Set(kChannel + 3, true);
      TSpeedButton& button = *form->ChannelBtn(kChannel + 3);
      lit = QtSession::WaitUntil([&] { return program.Ui().HighlightOf(button) != nullptr; }, 5000);
      litButtonUp = !button.Down();
      if (const char* artifacts = std::getenv("PADWISE_ARTIFACTS"); artifacts != nullptr && lit) {
        fs::create_directories(artifacts);
        shown->grab().save(
            QString::fromStdString(std::string(artifacts) + "/padwise-window-hit.png"));
      }
      kit->Set(kChannel + 3, false);

      kit.reset();
      QtSession::WaitUntil([&] { return !form->Jstick1->EnablePolling(); }, 5000);
      labelGone = label->text().toStdString();
    }
    form->Application()->Deliver([form] { form->Close(); });
  });
  EXPECT_EQ(PadwisePrj(program.platform()), 0);

  ASSERT_TRUE(ran) << "the message loop never ran";
  ASSERT_EQ(kitError, "");
  EXPECT_EQ(labelAtStart, "Can not find RMT-420 device!");
  EXPECT_TRUE(comboHiddenAtStart);
  EXPECT_EQ(labelFound, "Drum Device");
  EXPECT_EQ(comboFound, "RMT-420");
  EXPECT_TRUE(comboShownFound);
  ASSERT_TRUE(focused) << "the test window did not get the focus";
  ASSERT_TRUE(hit.has_value()) << "nothing was typed";
  EXPECT_EQ(hit->keysym, static_cast<KeySym>(XK_k)) << XKeysymToString(hit->keysym);
  EXPECT_TRUE(lit) << "no highlight on the hit channel's button";
  EXPECT_TRUE(litButtonUp);
  EXPECT_EQ(labelGone, "Can not find RMT-420 device!");
}

}  // namespace
}  // namespace pw
