// Against a real X server: keys typed through XTest arrive in a focused window with the
// right keysyms, the layout follows the server's keymap and group, and neither a window that
// vanishes nor a server that goes ends the process. They type, take the focus and change the
// layout, so they run only on a private display (tests/linux/app/with-xvfb.sh); on any other
// they skip and say why. The lost-server test starts an Xvfb of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backends/linux/linux_keyboard.h"
#include "components/Sendkeys.h"
#include "tests/lib/test_support.h"
#include "tests/linux/fake_compositor.h"
#include "tests/linux/recording_sink.h"

// Xlib defines None, Bool and Status as macros: it comes after everything else.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace pw {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(5);

std::string DisplayName() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

// Waits for the next event of dpy that matches, up to 5 s; false on time-out.
bool NextEvent(Display* dpy, XEvent& event, const std::function<bool(const XEvent&)>& wanted) {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    while (XPending(dpy) > 0) {
      XNextEvent(dpy, &event);
      if (wanted(event)) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Polls condition, which takes in X events through refresh, until it holds or 5 s pass.
bool Eventually(const std::function<bool()>& condition) {
  return test::WaitUntil(condition, kPatience, std::chrono::milliseconds(1));
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    display = DisplayName();
    if (display.empty()) GTEST_SKIP() << "no DISPLAY";
    const char* isPrivate = std::getenv("PADWISE_PRIVATE_DISPLAY");
    if (isPrivate == nullptr || std::string(isPrivate) != "1")
      GTEST_SKIP() << "DISPLAY " << display
                   << " is not a private display, and these tests type, take the focus and "
                      "change the layout; run them through tests/linux/app/with-xvfb.sh";
    dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr) << "DISPLAY is " << display << " but it cannot be opened";
  }
  void TearDown() override {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }

  static void SetKeymap(const char* arguments) {
    ASSERT_EQ(std::system((std::string("setxkbmap ") + arguments).c_str()), 0) << arguments;
  }

  std::string display;
  Display* dpy = nullptr;
};

class X11TypingTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (dpy == nullptr) return;
    SetKeymap("us");
    window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(dpy, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(dpy, window);
    XEvent event;
    ASSERT_TRUE(NextEvent(dpy, event, [](const XEvent& e) { return e.type == MapNotify; }));
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);
  }

  // The keysym and text of the next key press in the window.
  std::pair<KeySym, std::string> NextKeyPress() {
    XEvent event;
    if (!NextEvent(dpy, event, [](const XEvent& e) { return e.type == KeyPress; })) return {0, ""};
    char text[8] = {};
    KeySym keysym = 0;
    int n = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
    return {keysym, std::string(text, static_cast<std::size_t>(n > 0 ? n : 0))};
  }

  void TearDown() override {
    if (dpy != nullptr) SetKeymap("us");
    X11Test::TearDown();
  }

  Window window = 0;
};

// Types ch as the key-string sender does.
void TypeCharacter(KeyboardDriver& keyboard, char ch) {
  bool modifierHeld = false;
  SendKeyByte(keyboard, static_cast<BYTE>(ch), modifierHeld);
}

TEST_F(X11TypingTest, XTestKeysArriveInTheFocusedWindowWithTheirKeysyms) {
  auto keyboard = MakeLinuxKeyboard(KeyboardSetup{"/nonexistent/uinput", display});
  ASSERT_EQ(keyboard->Sink(), KeySinkKind::XTest);
  EXPECT_NE(keyboard->Message().find("XTest"), std::string::npos) << keyboard->Message();
  // With no rule found, where the rule and its steps are written out.
  EXPECT_NE(keyboard->Message().find("udev rule for /dev/uinput"), std::string::npos)
      << keyboard->Message();
  EXPECT_NE(keyboard->Message().find("\"Permissions on Linux\""), std::string::npos)
      << keyboard->Message();

  const struct {
    char ch;
    KeySym keysym;
    const char* text;
  } cases[] = {{'a', XK_a, "a"}, {'A', XK_A, "A"}, {'7', XK_7, "7"}, {'\r', XK_Return, "\r"}};
  for (const auto& c : cases) {
    TypeCharacter(*keyboard, c.ch);
    auto [keysym, text] = NextKeyPress();
    if (c.keysym == XK_A) {
      EXPECT_EQ(keysym, XK_Shift_L);
      std::tie(keysym, text) = NextKeyPress();
    }
    EXPECT_EQ(keysym, c.keysym) << "typing " << int{c.ch};
    EXPECT_EQ(text, c.text) << "typing " << int{c.ch};
  }
}

// What the server refuses is told once, through the channel the sink was given, however many
// keys it refuses; the keys it takes are typed on.
TEST_F(X11TypingTest, KeysTheServerRefusesAreToldOnceAndTheOthersTyped) {
  std::vector<std::string> told;
  std::string error;
  auto sink = MakeXTestSink(display, &error,
                            ProblemReport([&told](const std::string& m) { told.push_back(m); }));
  ASSERT_NE(sink, nullptr) << error;
  // An X key code is a byte: 250 + 8 wraps to 2, below the first key code of any server.
  constexpr unsigned kRefusedKey = 250;
  bool down = true;
  ASSERT_TRUE(Eventually([&] {
    sink->Key(kRefusedKey, down);
    down = !down;
    return !told.empty();
  }));
  for (int i = 0; i < 40; ++i) sink->Key(kRefusedKey, i % 2 == 0);
  sink->Key(KEY_A, true);
  sink->Key(KEY_A, false);
  EXPECT_EQ(NextKeyPress().first, static_cast<KeySym>(XK_a));
  // The server answered the refusals before it took that key: this reads them.
  sink->Key(KEY_A, true);
  sink->Key(KEY_A, false);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("refused a keystroke (error 2,"), std::string::npos) << told[0];
}

TEST_F(X11TypingTest, AnAltGrCharacterArrivesThroughTheLevel3Key) {
  SetKeymap("de");
  auto keyboard = MakeLinuxKeyboard(KeyboardSetup{"/nonexistent/uinput", display});
  ASSERT_EQ(keyboard->Sink(), KeySinkKind::XTest);
  ASSERT_TRUE(Eventually([&] { return keyboard->VkKeyScanA('@') == 0x0651; }))
      << "the German keymap was not taken in";
  TypeCharacter(*keyboard, '@');
  auto [keysym, text] = NextKeyPress();
  EXPECT_EQ(keysym, XK_Control_L);
  std::tie(keysym, text) = NextKeyPress();
  EXPECT_EQ(keysym, XK_ISO_Level3_Shift);
  std::tie(keysym, text) = NextKeyPress();
  EXPECT_EQ(keysym, XK_at);
  EXPECT_EQ(text, "@");  // with Ctrl still down it would be a control character
}

TEST_F(X11TypingTest, KeysHeldWhenTheDriverEndsAreReleased) {
  auto keyboard = MakeLinuxKeyboard(KeyboardSetup{"/nonexistent/uinput", display});
  ASSERT_EQ(keyboard->Sink(), KeySinkKind::XTest);
  keyboard->keybd_event(VK_SHIFT, 42, 0, 0);
  XEvent event;
  ASSERT_TRUE(NextEvent(dpy, event, [](const XEvent& e) { return e.type == KeyPress; }));
  keyboard.reset();
  // The server's own key state: Shift is up again.
  const auto shift_up = [this] {
    char keys[32];
    XQueryKeymap(dpy, keys);
    const unsigned code = KEY_LEFTSHIFT + 8;
    return (keys[code / 8] & (1 << (code % 8))) == 0;
  };
  EXPECT_TRUE(Eventually(shift_up));
}

// Xlib's default handler ends the process at the first error, and its handler is one for the
// whole process: once the XTest sink is there, a window that vanished under a request is
// only not there, and typing goes on.
TEST_F(X11TypingTest, AWindowThatVanishedUnderARequestDoesNotEndTheProcess) {
  auto keyboard = MakeLinuxKeyboard(KeyboardSetup{"/nonexistent/uinput", display});
  ASSERT_EQ(keyboard->Sink(), KeySinkKind::XTest);
  const Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(dpy, gone);
  XSync(dpy, False);
  XWindowAttributes attributes{};
  EXPECT_EQ(XGetWindowAttributes(dpy, gone, &attributes), 0);  // BadWindow
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  EXPECT_EQ(XGetGeometry(dpy, gone, &root, &x, &y, &width, &height, &border, &depth), 0);
  XSync(dpy, False);
  TypeCharacter(*keyboard, 'a');
  EXPECT_EQ(NextKeyPress().first, XK_a);
}

// An Xvfb of its own that the test can take away: its display name, or empty.
class PrivateServer {
 public:
  PrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], 3);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    pollfd p{fds[0], POLLIN, 0};
    if (FPid > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], number, sizeof number - 1) > 0)
      FName = ":" + std::string(number, std::strcspn(number, "\n"));
    close(fds[0]);
  }
  ~PrivateServer() { Stop(); }
  const std::string& Name() const { return FName; }
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid = -1;
  std::string FName;
};

// A server that goes (its session ended) takes the keys with it, not the process: the sink
// and the layout watcher notice the loss and stop, without ending, spinning or blocking.
TEST(X11LostServerTest, TypingAndLayoutOnAServerThatWentReturnAtOnce) {
  PrivateServer server;
  if (server.Name().empty()) GTEST_SKIP() << "Xvfb could not be started";
  std::string error;
  auto sink = MakeXTestSink(server.Name(), &error);
  ASSERT_NE(sink, nullptr) << error;
  auto layout = XkbLayout::FromX11(server.Name(), &error);
  ASSERT_NE(layout, nullptr) << error;
  XkbLayout* watched = layout.get();
  LinuxKeyboardDriver keyboard(std::move(layout), std::move(sink), KeySinkKind::XTest, "");
  keyboard.keybd_event('A', 30, 0, 0);
  keyboard.keybd_event('A', 30, KEYEVENTF_KEYUP, 0);

  server.Stop();
  for (int i = 0; i < 100; ++i) {
    keyboard.keybd_event('A', 30, 0, 0);
    keyboard.keybd_event('A', 30, KEYEVENTF_KEYUP, 0);
  }
  watched->Refresh();
  EXPECT_EQ(keyboard.VkKeyScanA('a'), 0x0041);  // the last layout read still answers
}

class X11LayoutTest : public X11Test {
 protected:
  void TearDown() override {
    if (dpy != nullptr) SetKeymap("us");
    X11Test::TearDown();
  }
};

TEST_F(X11LayoutTest, FollowsTheServersKeymapAndGroup) {
  SetKeymap("us");
  std::string error;
  auto layout = XkbLayout::FromX11(display, &error);
  ASSERT_NE(layout, nullptr) << error;
  EXPECT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Z});
  EXPECT_EQ(layout->VkKeyScan('@'), 0x0132);

  SetKeymap("de");
  EXPECT_TRUE(Eventually([&] {
    layout->Refresh();
    return layout->KeyOfVk('Z') == KEY_Y;
  })) << "the new keymap was not taken in";
  EXPECT_EQ(layout->VkKeyScan('@'), 0x0651);

  SetKeymap("us,de");
  EXPECT_TRUE(Eventually([&] {
    layout->Refresh();
    return layout->KeyOfVk('Z') == KEY_Z;
  })) << "the two-group keymap was not taken in";
  ASSERT_TRUE(XkbLockGroup(dpy, XkbUseCoreKbd, 1));
  XFlush(dpy);
  EXPECT_TRUE(Eventually([&] {
    layout->Refresh();
    return layout->KeyOfVk('Z') == KEY_Y;
  })) << "the switch to the second group was not taken in";
  EXPECT_EQ(layout->VkKeyScan(static_cast<char>(0xE4)), 0x00DE);
}

// Under XWayland both displays are set: the X server's layout is the one that X clients
// (and XTest) see, and it is followed as without Wayland.
TEST_F(X11LayoutTest, WithBothDisplaysTheXServersLayoutIsTaken) {
  SetKeymap("us");
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("de"));
  ASSERT_FALSE(compositor.Socket().empty());
  auto keyboard = MakeLinuxKeyboard(
      KeyboardSetup{"/nonexistent/uinput", display, UinputRule{}, compositor.Socket()});
  EXPECT_EQ(keyboard->VkKeyScanA('@'), 0x0132);
  EXPECT_EQ(keyboard->MapVirtualKeyA('Z', MAPVK_VK_TO_VSC), 0x2Cu);  // the US Z key
  SetKeymap("fr");
  EXPECT_TRUE(Eventually([&] { return keyboard->VkKeyScanA('@') == 0x0630; }))
      << "the X server's new keymap was not taken in";
}

using test::RecordingSink;

TEST_F(X11LayoutTest, AKeyPressedBeforeALayoutChangeIsReleasedOnTheSameKey) {
  SetKeymap("us");
  std::string error;
  auto layout = XkbLayout::FromX11(display, &error);
  ASSERT_NE(layout, nullptr) << error;
  XkbLayout* watched = layout.get();
  std::vector<std::pair<unsigned, bool>> log;
  LinuxKeyboardDriver keyboard(std::move(layout), std::make_unique<RecordingSink>(log),
                               KeySinkKind::XTest, "");
  keyboard.keybd_event('Z', 0, 0, 0);
  SetKeymap("de");
  ASSERT_TRUE(Eventually([&] {
    watched->Refresh();
    return watched->KeyOfVk('Z') == KEY_Y;
  }));
  keyboard.keybd_event('Z', 0, KEYEVENTF_KEYUP, 0);
  keyboard.keybd_event('Z', 0, 0, 0);
  keyboard.keybd_event('Z', 0, KEYEVENTF_KEYUP, 0);
  const std::vector<std::pair<unsigned, bool>> expected = {
      {KEY_Z, true}, {KEY_Z, false}, {KEY_Y, true}, {KEY_Y, false}};
  EXPECT_EQ(log, expected);
}

TEST_F(X11LayoutTest, AnAltGrHeldAcrossALayoutChangeIsReleasedOnTheLevel3Key) {
  SetKeymap("de");
  std::string error;
  auto layout = XkbLayout::FromX11(display, &error);
  ASSERT_NE(layout, nullptr) << error;
  XkbLayout* watched = layout.get();
  ASSERT_TRUE(Eventually([&] {
    watched->Refresh();
    return watched->Level3Key() == KEY_RIGHTALT;
  }));
  std::vector<std::pair<unsigned, bool>> log;
  LinuxKeyboardDriver keyboard(std::move(layout), std::make_unique<RecordingSink>(log),
                               KeySinkKind::XTest, "");
  keyboard.keybd_event(VK_CONTROL, 29, 0, 0);
  keyboard.keybd_event(VK_MENU, 56, 0, 0);
  SetKeymap("us");
  ASSERT_TRUE(Eventually([&] {
    watched->Refresh();
    return watched->Level3Key() == 0;
  })) << "the US keymap was not taken in";
  keyboard.keybd_event(VK_MENU, 56, KEYEVENTF_KEYUP, 0);
  keyboard.keybd_event(VK_CONTROL, 29, KEYEVENTF_KEYUP, 0);
  const std::vector<std::pair<unsigned, bool>> expected = {
      {KEY_LEFTCTRL, true}, {KEY_LEFTCTRL, false}, {KEY_RIGHTALT, true}, {KEY_RIGHTALT, false}};
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace pw
