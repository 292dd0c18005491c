// The problems that the person at the machine must act on, each start of the program on
// a private X server: with trayer as the tray host (Tray*) they reach the icon's
// notification, without (NoTray*) a message box; either way once, all in one notice, with
// start-up finished, and on stderr. A second start that ends without a running copy that
// answers says why in a box that it waits for.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/PadwisePrj.h"
#include "backends/linux/linux_key_sinks.h"
#include "backends/linux/linux_single_instance.h"
#include "backends/qt/qt_notices.h"
#include "backends/qt/qt_program.h"
#include "backends/qt/qt_session.h"
#include "backends/qt/qt_ui_backend.h"
#include "qt_test_support.h"
#include "tests/lib/test_support.h"
#include "ui/forms.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::WaitUntil;
using test::WhenShown;
using Where = QtNotices::Where;

// With the rendezvous folder "run", private as a runtime folder must be.
class Scratch : public test::Scratch {
 public:
  Scratch() : test::Scratch("padwise-notices") {
    fs::create_directory(Dir() / "run");
    fs::permissions(Dir() / "run", fs::perms::owner_all);
  }
};

struct Seen {
  std::vector<std::pair<Where, std::string>> shown;
  bool startedFirst = true;  // start-up had finished whenever a notice was shown
  int balloons = 0;          // tray notifications on the screen at the end
  int boxes = 0;             // message boxes on the screen at the end
  std::string screenText;    // what they say
  std::string said;          // stderr
};

int CountIn(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

QtProgram::Options OptionsIn(const Scratch& scratch, const std::string& uinput,
                             const std::string& keys) {
  const fs::path store = scratch.Dir() / "keys.conf";
  fs::remove(store);
  if (!keys.empty()) std::ofstream(store) << keys;
  QtProgram::Options options;
  options.storeFile = store.string();
  options.rendezvousDir = (scratch.Dir() / "run").string();
  options.uinputDevice = uinput;
  return options;
}

// One start of the program; ends it once its notices are shown and every problem had a
// second chance to be told. made: called once the program is made.
Seen StartOnce(const QtProgram::Options& options, const std::function<void()>& made = {}) {
  Seen seen;
  testing::internal::CaptureStderr();
  {
    QtProgram program(options);
    if (made) made();
    program.Notices().OnShown = [&](Where where, const std::string& text) {
      seen.shown.emplace_back(where, text);
      if (program.MainForm() == nullptr) seen.startedFirst = false;
    };
    // A timer, not singleShot(0), which Qt posts as an event: events already posted when it
    // runs (the notice) would then wait until it returns.
    QTimer::singleShot(1, [&] {
      WaitUntil([&] { return !seen.shown.empty(); }, 15000);
      // Again: a keystroke and a fresh read of the key table tell nothing new.
      program.platform().keyboard->VkKeyScanA('a');
      KeyStore::Key key = 0;
      if (program.Store().OpenOrCreate(RootKey::LocalMachine, "Software\\Padwise", key))
        program.Store().Close(key);
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
          ++seen.boxes;
          seen.screenText += box->text().toStdString();
        } else if (widget->inherits("QBalloonTip")) {
          ++seen.balloons;
          for (QLabel* label : widget->findChildren<QLabel*>())
            seen.screenText += label->text().toStdString() + "\n";
        }
      }
      program.CloseMainForm();
    });
    EXPECT_EQ(PadwisePrj(program.platform()), 0);
  }
  seen.said = testing::internal::GetCapturedStderr();
  return seen;
}

struct Case {
  const char* name;
  bool uinputIsFolder;  // else a path that does not exist
  const char* keys;     // the key file; empty: none
  std::vector<std::string> told;
};

// Where the uinput notice sends the user, run from the build tree.
constexpr const char* kSeeReadme = "see README, \"Permissions on Linux\".";

// The line of text that holds part; empty if none.
std::string LineWith(const std::string& text, const std::string& part) {
  const auto at = text.find(part);
  if (at == std::string::npos) return {};
  const auto begin = text.rfind('\n', at);
  const auto from = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(from, text.find('\n', at) - from);
}

const Case kCases[] = {
    {"NoUinputDevice",
     false,
     "",
     {"Padwise types through XTest", "/nonexistent/uinput", kSeeReadme}},
    {"UinputNotUsable", true, "", {"Padwise types through XTest", "cannot be used", kSeeReadme}},
    {"DamagedKeyFileAndXTest",
     false,
     "this is not a key file\n",
     {"Padwise types through XTest", "keys.conf", "line 1"}},
};

void Check(const Case& c, bool tray) {
  Scratch scratch;
  const fs::path folder = scratch.Dir() / "uinput";
  if (c.uinputIsFolder) fs::create_directory(folder);
  const std::string uinput = c.uinputIsFolder ? folder.string() : "/nonexistent/uinput";
  std::vector<std::string> told = c.told;
  if (!tray) told.push_back("no system tray is running");

  const Seen seen = StartOnce(OptionsIn(scratch, uinput, c.keys));
  ASSERT_EQ(seen.shown.size(), 1u) << "one notice per start; stderr: " << seen.said;
  EXPECT_EQ(seen.shown[0].first, tray ? Where::Tray : Where::Box);
  EXPECT_TRUE(seen.startedFirst) << "a notice held up the start";
  EXPECT_EQ(seen.balloons, tray ? 1 : 0);
  EXPECT_EQ(seen.boxes, tray ? 0 : 1);
  for (const std::string& part : told) {
    EXPECT_NE(seen.shown[0].second.find(part), std::string::npos)
        << part << " in " << seen.shown[0].second;
    EXPECT_NE(seen.screenText.find(part), std::string::npos)
        << part << " on screen: " << seen.screenText;
  }
  // The uinput notice is a sentence or two on every route; the rule and its steps are left
  // to where it points.
  for (const auto& [route, text] :
       {std::pair{"notice", seen.shown[0].second}, std::pair{"screen", seen.screenText},
        std::pair{"stderr", seen.said}}) {
    const std::string notice = LineWith(text, "Padwise types through XTest");
    ASSERT_FALSE(notice.empty()) << route << ": " << text;
    EXPECT_LE(test::Sentences(notice), 2) << route << ": " << notice;
    EXPECT_NE(notice.find(kSeeReadme), std::string::npos) << route << ": " << notice;
    for (const char* part : {"KERNEL==", "static_node", "udevadm"})
      EXPECT_EQ(notice.find(part), std::string::npos) << route << ": " << notice;
  }
  // Each problem once in the notice and once on stderr.
  for (const char* problem :
       {"Padwise types through XTest", "no system tray is running", "cannot read its key table"}) {
    const int inNotice = CountIn(seen.shown[0].second, problem);
    EXPECT_LE(inNotice, 1) << problem;
    EXPECT_EQ(CountIn(seen.said, problem), inNotice) << problem << " on stderr: " << seen.said;
  }
}

class TrayNotices : public ::testing::TestWithParam<Case> {};
TEST_P(TrayNotices, EachProblemReachesTheTrayNotificationOnce) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "run with --tray";
  Check(GetParam(), true);
}
INSTANTIATE_TEST_SUITE_P(Problems, TrayNotices, ::testing::ValuesIn(kCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

class NoTrayNotices : public ::testing::TestWithParam<Case> {};
TEST_P(NoTrayNotices, EachProblemReachesOneMessageBox) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "run without --tray";
  Check(GetParam(), false);
}
INSTANTIATE_TEST_SUITE_P(Problems, NoTrayNotices, ::testing::ValuesIn(kCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A problem told again, from the UI thread or another, is neither shown nor said again;
// what is told before the notice is shown joins it.
TEST(NoTrayNoticesTest, AProblemToldTwiceFromTwoThreadsIsShownAndSaidOnce) {
  QtNotices notices([]() -> QSystemTrayIcon* { return nullptr; });
  std::vector<std::string> shown;
  notices.OnShown = [&](Where where, const std::string& text) {
    EXPECT_EQ(where, Where::Box);
    shown.push_back(text);
  };
  testing::internal::CaptureStderr();
  std::thread worker([&] { notices.Tell("First problem."); });
  notices.Tell("First problem.");
  worker.join();
  notices.Tell("Second problem.");
  notices.Tell("First problem.");
  ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  notices.Tell("Second problem.");
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const std::string said = testing::internal::GetCapturedStderr();

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "First problem.\n\nSecond problem.");
  EXPECT_EQ(said, "First problem.\nSecond problem.\n");
}

// What the X server refuses of XTest's keys reaches the person as every problem does, and
// once however many keys it refuses: Xlib's handler only records it, the sink tells it.
TEST(NoTrayNoticesTest, KeysTheXServerRefusesAreShownAndSaidOnce) {
  QtNotices notices([]() -> QSystemTrayIcon* { return nullptr; });
  std::vector<std::string> shown;
  notices.OnShown = [&](Where, const std::string& text) { shown.push_back(text); };
  testing::internal::CaptureStderr();
  std::string error;
  auto sink = MakeXTestSink("", &error, notices.Report());
  ASSERT_NE(sink, nullptr) << error;
  // An X key code is a byte: 250 + 8 wraps to 2, below the first key code of any server.
  constexpr unsigned kRefusedKey = 250;
  bool down = true;
  const bool told = WaitUntil([&] {
    sink->Key(kRefusedKey, down);
    down = !down;
    return !shown.empty();
  });
  // Each key reads the errors of those before it: these meet the refusals told already.
  for (int i = 0; i < 40; ++i) sink->Key(kRefusedKey, i % 2 == 0);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  sink.reset();
  const std::string said = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(told) << "stderr: " << said;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("the X server refused a keystroke"), std::string::npos) << shown[0];
  EXPECT_EQ(shown[0].find('\n'), std::string::npos) << "one problem: " << shown[0];
  EXPECT_EQ(CountIn(said, "refused"), 1) << said;
}

// --- every route -------------------------------------------------------------------------------

// SDL's joystick subsystem fails to start while this is set, as it does where SDL cannot
// run; calls from this program reach this definition before SDL's own.
std::atomic<bool> gSdlFails{false};

}  // namespace
}  // namespace pw

extern "C" int SDL_InitSubSystem(Uint32 flags) {
  if (pw::gSdlFails.load() && (flags & SDL_INIT_JOYSTICK) != 0)
    return SDL_SetError("no joystick support in this test");
  using Init = int (*)(Uint32);
  static const auto sdl = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "SDL_InitSubSystem"));
  return sdl(flags);
}

namespace pw {
namespace {

// Each problem that comes from elsewhere than the keyboard's sink and the key file, made
// for a start that runs on: the notices take it as they take those.
enum class Trouble {
  RuntimeDirNotPrivate,  // XDG_RUNTIME_DIR/padwise open to others
  RuntimeDirTooDeep,     // the socket's path longer than an address holds
  SocketPathIsAFile,     // something that is no socket where the socket goes
  NoJoysticks,           // SDL's joystick subsystem does not start
  NoKeyboardLayout,      // no X display to take the layout from, and no XKB data
};

struct RouteCase {
  const char* name;
  Trouble trouble;
  const char* said;  // a part of the sentence that says it
};

const RouteCase kRouteCases[] = {
    {"RuntimeDirectoryNotPrivate", Trouble::RuntimeDirNotPrivate,
     "not to be a private directory of yours"},
    {"RuntimeDirectoryTooDeep", Trouble::RuntimeDirTooDeep, "too long a path for its socket"},
    {"SocketPathTakenByAFile", Trouble::SocketPathIsAFile, "Padwise cannot listen at"},
    {"JoysticksDoNotStart", Trouble::NoJoysticks,
     "SDL: Failed to start the joystick subsystem: no joystick support in this test"},
    {"NoKeyboardLayout", Trouble::NoKeyboardLayout, "Padwise cannot load a keyboard layout"},
};

void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

void CheckRoute(const RouteCase& c, bool tray) {
  Scratch scratch;
  QtProgram::Options options = OptionsIn(scratch, "/nonexistent/uinput", "");
  std::optional<ScopedEnv> runtime, display, xkb;
  switch (c.trouble) {
    case Trouble::RuntimeDirNotPrivate: {
      const fs::path open = scratch.Dir() / "open";
      fs::create_directories(open / "padwise");
      fs::permissions(open / "padwise", fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
      runtime.emplace("XDG_RUNTIME_DIR", open.c_str());
      options.rendezvousDir.clear();
      break;
    }
    case Trouble::RuntimeDirTooDeep: {
      const fs::path deep = scratch.Dir() / "run" / std::string(100, 'd');
      fs::create_directories(deep);
      fs::permissions(deep, fs::perms::owner_all);
      options.rendezvousDir = deep.string();
      break;
    }
    case Trouble::SocketPathIsAFile:
      std::ofstream(options.rendezvousDir + "/padwise.socket") << "not a socket\n";
      break;
    case Trouble::NoJoysticks:
      gSdlFails.store(true);
      break;
    case Trouble::NoKeyboardLayout:
      // The keyboard takes the display when the program is made; the layout is read later.
      display.emplace("DISPLAY", nullptr);
      xkb.emplace("XKB_CONFIG_ROOT", "/nonexistent/xkb");
      break;
  }
  const Seen seen = StartOnce(options, [&] {
    display.reset();
    runtime.reset();
  });
  gSdlFails.store(false);

  ASSERT_EQ(seen.shown.size(), 1u) << "one notice per start; stderr: " << seen.said;
  EXPECT_EQ(seen.shown[0].first, tray ? Where::Tray : Where::Box);
  EXPECT_TRUE(seen.startedFirst) << "a notice held up the start";
  EXPECT_EQ(seen.balloons + seen.boxes, 1);
  EXPECT_EQ(CountIn(seen.shown[0].second, c.said), 1) << seen.shown[0].second;
  EXPECT_NE(seen.screenText.find(c.said), std::string::npos) << "on screen: " << seen.screenText;
  EXPECT_EQ(CountIn(seen.said, c.said), 1) << "on stderr: " << seen.said;
}

class TrayRoutes : public ::testing::TestWithParam<RouteCase> {};
TEST_P(TrayRoutes, TheProblemReachesTheTrayNotificationAndStderrOnce) {
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "run with --tray";
  CheckRoute(GetParam(), true);
}
INSTANTIATE_TEST_SUITE_P(Problems, TrayRoutes, ::testing::ValuesIn(kRouteCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

class NoTrayRoutes : public ::testing::TestWithParam<RouteCase> {};
TEST_P(NoTrayRoutes, TheProblemReachesTheBoxAndStderrOnce) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "run without --tray";
  CheckRoute(GetParam(), false);
}
INSTANTIATE_TEST_SUITE_P(Problems, NoTrayRoutes, ::testing::ValuesIn(kRouteCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// --- a start that ends ------------------------------------------------------------------------

// What holds the rendezvous instead of a running copy, in a process of its own.
enum class Holder {
  Silent,   // listens and never takes the connection
  HangsUp,  // takes it and closes it at once
  Babbles,  // reads the request and answers what no copy answers
};

class FakeCopy {
 public:
  // path: a socket path, or "@" and an abstract name; asNobody: held by another user.
  FakeCopy(const std::string& path, Holder holder, bool asNobody) {
    int ready[2];
    if (pipe(ready) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(ready[0]);
      if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), path.size());
      socklen_t length = sizeof address;
      if (path[0] == '@') {
        address.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      const char ok =
          bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0;
      if (write(ready[1], &ok, 1) != 1) _exit(97);
      if (holder == Holder::Silent) pause();
      for (;;) {
        const int peer = accept(fd, nullptr, nullptr);
        if (peer < 0) continue;
        if (holder == Holder::Babbles) {
          char request[64];
          if (read(peer, request, sizeof request) > 0 && write(peer, "maybe\n", 6) == 6) {
            continue;  // kept open: the start must not wait for more
          }
        }
        close(peer);
      }
    }
    close(ready[1]);
    char ok = 0;
    FReady = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~FakeCopy() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  FakeCopy(const FakeCopy&) = delete;
  FakeCopy& operator=(const FakeCopy&) = delete;
  bool Ready() const { return FReady; }

 private:
  pid_t FPid = -1;
  bool FReady = false;
};

struct EndCase {
  const char* name;
  Holder holder;
  bool otherUser;  // at the abstract name, as without a private runtime directory
  bool deep;       // in a private directory too deep for the socket's path
  std::vector<std::string> told;
};

const EndCase kEndCases[] = {
    {"ACopyThatNeverTakesTheConnection",
     Holder::Silent,
     false,
     false,
     {"running already but does not answer", "end it and start Padwise again"}},
    {"ACopyThatHangsUp", Holder::HangsUp, false, false, {"running already but does not answer"}},
    {"ACopyThatAnswersNonsense",
     Holder::Babbles,
     false,
     false,
     {"running already but does not answer"}},
    {"ACopyThatNeverAnswersBehindADeepDirectory",
     Holder::Silent,
     false,
     true,
     {"running already but does not answer"}},
    {"AnotherUsersNameWithoutAPrivateDirectory",
     Holder::Silent,
     true,
     false,
     {"Padwise does not start: another user holds", "no private runtime directory"}},
    {"AnotherUsersNameForADirectoryTooDeep",
     Holder::Silent,
     true,
     true,
     {"Padwise does not start: another user holds",
      "too long for its socket; give it a shorter one"}},
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class StartEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(StartEnds, WhyIsShownInABoxThatTheStartWaitsFor) {
  const EndCase& c = GetParam();
  if (c.otherUser && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Scratch scratch;
  QtProgram::Options options;
  options.storeFile = (scratch.Dir() / "keys.conf").string();
  std::string holderPath;
  if (c.deep) {
    const fs::path deep = scratch.Dir() / "run" / std::string(100, 'd');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all);
    options.rendezvousDir = deep.string();
    holderPath = AbstractNameFor(deep.string() + "/padwise.socket");
  } else {
    options.rendezvousDir = c.otherUser ? "@padwise-notices-test-" + std::to_string(getpid())
                                        : (scratch.Dir() / "run").string();
    holderPath = options.rendezvousDir + "/padwise.socket";
  }
  const FakeCopy holder(holderPath, c.holder, c.otherUser);
  ASSERT_TRUE(holder.Ready());

  std::vector<std::pair<Where, std::string>> shown;
  std::string onScreen;
  bool returned = false, waited = false;
  testing::internal::CaptureStderr();
  int code = -1;
  {
    QtProgram program(options);
    program.Notices().OnShown = [&](Where where, const std::string& text) {
      shown.emplace_back(where, text);
    };
    WhenShown<QMessageBox>(
        []() -> QMessageBox* {
          for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
          return nullptr;
        },
        [&](QMessageBox* box) {
          onScreen = box->text().toStdString();
          waited = !returned;
          box->accept();
        },
        15000);
    code = PadwisePrj(program.platform());
    returned = true;
    EXPECT_EQ(program.MainForm(), nullptr) << "it started beside the holder";
  }
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, 0);
  ASSERT_EQ(shown.size(), 1u) << "stderr: " << said;
  EXPECT_EQ(shown[0].first, Where::Box);
  EXPECT_TRUE(waited) << "the start ended before the box was closed";
  for (const std::string& part : c.told) {
    EXPECT_NE(onScreen.find(part), std::string::npos) << part << " on screen: " << onScreen;
    EXPECT_EQ(CountIn(said, part), 1) << part << " on stderr: " << said;
  }
}
INSTANTIATE_TEST_SUITE_P(Holders, StartEnds, ::testing::ValuesIn(kEndCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace pw
