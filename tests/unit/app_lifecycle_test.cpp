// The program from its entry: the hidden start, a second start, the window's size and place,
// the ways it ends, and its teardown while the worker fires.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using Op = SimWindowManager::Op;

// The application window becomes findable once it has its title, as on the real backends.
class TitledWindows : public SimWindowManager {
 public:
  explicit TitledWindows(HeadlessUi& ui) : FUi(ui) {}
  // The window is added only now, under the class name that the start-up search asks for, so a
  // search made before the title is set cannot find the copy's own window. The new handle then
  // becomes the application's.
  void ApplicationTitled(const std::string& title) override {
    EXPECT_EQ(FUi.ApplicationTitle(), title) << "told before the application bore it";
    SimWindowManager::ApplicationTitled(title);
    FUi.SetApplicationHandle(AddWindow(title, "TApplication"));
  }

 private:
  HeadlessUi& FUi;
};

// Runs the whole program through PadwisePrj, with a window manager that can be searched. The idle
// hook turns a script that never ends the program into a failure instead of a hang.
class ProgramTest : public AppTest {
 protected:
  ProgramTest() {
    platform.windows = &windows;
    ui.OnIdle = [this] {
      ADD_FAILURE() << "the program waits for the user and nothing ends it";
      ui.Quit();
    };
  }

  // Runs the entry; script runs inside its message loop, as the user, and has to end it.
  int RunProgram(std::function<void()> script) {
    // Queued before the entry starts, so it waits until the program's own loop runs and the main
    // form exists. A failed ASSERT leaves only this closure: script is then skipped and the idle
    // hook ends the loop.
    ui.Post([this, script] {
      form = dynamic_cast<TPadwiseForm*>(ui.MainForm());
      ASSERT_NE(form, nullptr);
      script();
    });
    const int result = PadwisePrj(platform);
    // The form belonged to the program that has just returned, so the pointer must not be used
    // after this.
    form = nullptr;
    return result;
  }

  void CloseFromTray() {
    Tray(WM_RBUTTONDOWN);
    EXPECT_TRUE(ui.ChooseMenuItem("Close"));
  }

  TitledWindows windows{ui};
};

// --- start ----------------------------------------------------------------------------------

TEST_F(ProgramTest, StartsHiddenInTheTray) {
  // These are filled in by the script, because the form can no longer be asked once RunProgram has
  // returned.
  std::string title;
  bool shown = true;
  bool applicationWindowShown = true;
  const int result = RunProgram([&] {
    title = ui.ApplicationTitle();
    shown = form->Visible();
    applicationWindowShown = windows.Visible(ui.ApplicationHandle());
    EXPECT_EQ(notify.Icons().size(), 1u);
    CloseFromTray();
  });

  EXPECT_EQ(result, 0);
  EXPECT_EQ(title, "Padwise");
  EXPECT_FALSE(shown);
  EXPECT_FALSE(applicationWindowShown);
  const std::vector<SimWindowManager::Call> calls = windows.Calls();
  // The order matters: the search for a running copy comes first, and only then is the application
  // window hidden. The ASSERT guards the two indexed reads below.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, Op::FindWindowA);
  EXPECT_EQ(calls[0].className, "TApplication");
  EXPECT_EQ(calls[0].title, "Padwise");
  EXPECT_EQ(calls[1].op, Op::ShowWindow);
  EXPECT_EQ(calls[1].hWnd, ui.ApplicationHandle());
  EXPECT_EQ(calls[1].arg, SW_HIDE);
  EXPECT_TRUE(ui.Errors().empty());
}

TEST_F(ProgramTest, AnExceptionInFormCreateLeavesTheProgramRunning) {
  // Four bytes stored under a type that is not a string make the read of KeySet throw while the
  // form is being created. The tray icon and the window must still work afterwards.
  Store("KeySet", ValueType::Other, "\x01\x00\x00\x00"s);
  const int result = RunProgram([&] {
    ASSERT_EQ(ui.Errors().size(), 1u);
    EXPECT_EQ(ui.Errors()[0].caption, "Padwise");
    EXPECT_EQ(ui.Errors()[0].message, "Invalid data type for 'KeySet'.");
    EXPECT_EQ(notify.Icons().size(), 1u);
    OpenWindow();
    EXPECT_TRUE(ui.Click(*form->ExitBtn));
  });

  EXPECT_EQ(result, 0);
  EXPECT_EQ(ui.Errors().size(), 1u);
}

// A window system that fails while the application is being set up.
class FailingWindows : public SimWindowManager {
 public:
  // The base call comes first, so the request is carried out before the exception leaves. Start-up
  // hides the application window before it makes the main form, which puts the failure between the
  // two.
  BOOL ShowWindow(HWND hWnd, int nCmdShow) override {
    SimWindowManager::ShowWindow(hWnd, nCmdShow);
    throw Exception("The window system went away");
  }
};

TEST_F(ProgramTest, AnExceptionBeforeTheMainWindowEndsTheProgramAfterTheErrorBox) {
  FailingWindows failing;
  platform.windows = &failing;

  // No script is queued, so the entry has to return by itself; a loop that waited here would set
  // off the idle hook's failure. The caption below shows that the title was already set when the
  // exception came.
  EXPECT_EQ(PadwisePrj(platform), 0);

  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(ui.Errors()[0].caption, "Padwise");
  EXPECT_EQ(ui.Errors()[0].message, "The window system went away.");
  EXPECT_EQ(ui.MainForm(), nullptr);
  EXPECT_TRUE(notify.Calls().empty());
  EXPECT_EQ(store.Opens(), 0);
}

// A copy that runs on its own UI thread, as the first start does while a second one begins.
class RunningCopy {
 public:
  // The hook is cleared and the message queued before the thread starts, so neither races with the
  // loop. The promise is answered by whichever comes first: that message, with the window, or the
  // end of the program, with 0. The thread works on its own copy of platform, though what it
  // points to is shared.
  RunningCopy(HeadlessUi& ui, const Platform& platform) : FUi(ui) {
    ui.OnIdle = nullptr;  // it waits for the test
    ui.Post([this, &ui] { Signal(ui.ApplicationHandle()); });
    FThread = std::thread([this, platform] {
      FResult = PadwisePrj(platform);
      Signal(0);
    });
  }
  ~RunningCopy() {
    // Still joinable means that the test left early, say at a failed ASSERT. Destroying a joinable
    // std::thread terminates the process, and joining without the quit could wait for ever.
    if (FThread.joinable()) {
      FUi.Quit();
      FThread.join();
    }
  }
  // Its application window once its loop runs; 0 if it ended first.
  HWND WaitUntilRunning() {
    if (FRunning.wait_for(20s) != std::future_status::ready) return 0;
    // get() leaves the future without a state, so this method can be called only once per copy.
    return FRunning.get();
  }
  int Join() {
    // Blocks until something has ended the program. The join also orders the thread's write of
    // FResult before the read below, which is why a plain int is enough.
    FThread.join();
    return FResult;
  }

 private:
  void Signal(HWND hWnd) {
    // A normal run signals twice, once from the loop and once at the end. A second set_value would
    // throw, so only the first call counts.
    std::call_once(FOnce, [&] { FPromise.set_value(hWnd); });
  }

  HeadlessUi& FUi;
  std::once_flag FOnce;
  std::promise<HWND> FPromise;
  // Has to stay below FPromise, since members are initialised in the order of their declaration.
  std::future<HWND> FRunning = FPromise.get_future();
  int FResult = -1;
  std::thread FThread;
};

// iconic is the state given to the first copy's window; bringsForward and arg are the call that
// the second copy must then make on it.
struct SecondStartCase {
  const char* name;
  bool iconic;
  Op bringsForward;
  long long arg;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const SecondStartCase& c, std::ostream* os) {
  *os << c.name;
}

const SecondStartCase kSecondStarts[] = {
    {"RaisesTheRunningCopy", false, Op::SetForegroundWindow, 0},
    {"RestoresAMinimisedCopy", true, Op::ShowWindow, SW_RESTORE},
};

class SecondStartTest : public ProgramTest,
                        public ::testing::WithParamInterface<SecondStartCase> {};

TEST_P(SecondStartTest, EndsWithZeroAndTouchesNothing) {
  const SecondStartCase& c = GetParam();
  RunningCopy first(ui, platform);
  const HWND rendezvous = first.WaitUntilRunning();
  ASSERT_NE(rendezvous, 0u) << "the first copy ended at once: it found itself";
  if (c.iconic) windows.SetIconic(rendezvous, true);
  // Drops the calls of the first copy's start, so that the exact count of three below belongs to
  // the second copy alone.
  windows.ClearCalls();

  // The second copy shares only the window manager with the first.
  SimPlatform second;
  SimKeyStore secondStore;
  SimNotifyArea secondNotify;
  HeadlessUi secondUi;
  second.store = &secondStore;
  second.notify = &secondNotify;
  second.ui = &secondUi;
  Platform secondPlatform = second.platform();
  secondPlatform.windows = &windows;

  EXPECT_EQ(PadwisePrj(secondPlatform), 0);

  const std::vector<SimWindowManager::Call> calls = windows.Calls();
  // Find the window, ask whether it is minimised, bring it forward. The exact count also rules out
  // that the second copy hid or showed a window of its own.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, Op::FindWindowA);
  EXPECT_EQ(calls[1].op, Op::IsIconic);
  EXPECT_EQ(calls[1].hWnd, rendezvous);
  EXPECT_EQ(calls[2].op, c.bringsForward);
  EXPECT_EQ(calls[2].hWnd, rendezvous);
  EXPECT_EQ(calls[2].arg, c.arg);
  EXPECT_EQ(secondStore.Opens(), 0);
  EXPECT_EQ(second.joysticks.PosReadsTotal() + second.joysticks.CapsReadsTotal(), 0u);
  EXPECT_TRUE(secondNotify.Calls().empty());
  EXPECT_EQ(secondUi.ApplicationTitle(), "");
  EXPECT_EQ(windows.Titles(), std::vector<std::string>{"Padwise"}) << "the second one titled";
  EXPECT_EQ(secondUi.MainForm(), nullptr);
  EXPECT_TRUE(secondUi.Errors().empty());

  // The first copy runs on in the tray, with one icon and its window hidden.
  EXPECT_EQ(notify.Icons().size(), 1u);
  bool firstShown = true;
  // The form belongs to the first copy's thread, so it is looked at and closed from a message
  // there. firstShown is read only after Join, when that thread has ended.
  ui.Post([&] {
    form = dynamic_cast<TPadwiseForm*>(ui.MainForm());
    ASSERT_NE(form, nullptr);  // the idle handler ends the loop then
    firstShown = form->Visible();
    CloseFromTray();
  });
  EXPECT_EQ(first.Join(), 0);
  EXPECT_FALSE(firstShown);
}

INSTANTIATE_TEST_SUITE_P(RunningCopy, SecondStartTest, ::testing::ValuesIn(kSecondStarts),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// --- the window's size and place --------------------------------------------------------------

struct ScaleCase {
  int ppi;
  int clientWidth;
  int clientHeight;
};

class ClientSizeTest : public AppTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ClientSizeTest, FollowsTheScaledOKButton) {
  // Set before Start, so that the form is created at this density.
  ui.SetPixelsPerInch(GetParam().ppi);
  Start();

  EXPECT_EQ(form->ClientWidth(), GetParam().clientWidth);
  EXPECT_EQ(form->ClientHeight(), GetParam().clientHeight);
  EXPECT_EQ(ui.ViewOf(*form)->width, GetParam().clientWidth);
  EXPECT_EQ(ui.ViewOf(*form)->height, GetParam().clientHeight);
  EXPECT_EQ(ui.ViewOf(*form)->borderStyle, TFormBorderStyle::bsDialog);
  // Set at run time, in pixels of the screen.
  const HeadlessUi::View* label = ui.ViewOf(*form->Label1);
  EXPECT_EQ(label->caption, "");
  // The width is 200 at all three densities, while the client width goes from 269 to 334 to 399.
  EXPECT_EQ(label->width, 200);
  EXPECT_FALSE(label->autoSize);
}

INSTANTIATE_TEST_SUITE_P(PixelsPerInch, ClientSizeTest,
                         ::testing::Values(ScaleCase{120, 334, 131}, ScaleCase{96, 269, 107},
                                           ScaleCase{144, 399, 155}),
                         [](const auto& paramInfo) { return std::to_string(paramInfo.param.ppi); });

struct CentreCase {
  const char* name;
  int screenWidth, screenHeight;
  int left, top;
};
void PrintTo(const CentreCase& c, std::ostream* os) {
  *os << c.name;
}

// Each place is half of what the screen leaves over, rounded down and never below 0. For 1920 x
// 1080: (1920 - 342) / 2 = 789 and (1080 - 161) / 2 = 459. On 300 x 100 both differences are
// negative, so the window goes to 0, 0 and its title bar stays reachable.
const CentreCase kCentreCases[] = {
    {"FullHd", 1920, 1080, 789, 459},
    {"Xga", 1024, 768, 341, 303},
    {"ScreenSmallerThanTheWindow", 300, 100, 0, 0},
};

class CentreTest : public AppTest, public ::testing::WithParamInterface<CentreCase> {};

TEST_P(CentreTest, TheFirstShowingCentresTheWindow) {
  ui.SetScreenSize(GetParam().screenWidth, GetParam().screenHeight);
  ui.SetFrameExtents(8, 30);  // the window is 342 x 161 with its frame
  Start();

  OpenWindow();

  EXPECT_EQ(ui.ViewOf(*form)->left, GetParam().left);
  EXPECT_EQ(ui.ViewOf(*form)->top, GetParam().top);
}

INSTANTIATE_TEST_SUITE_P(Screens, CentreTest, ::testing::ValuesIn(kCentreCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

using PlaceTest = AppTest;

TEST_F(PlaceTest, LaterShowingsLeaveTheWindowWhereTheUserPutIt) {
  Start();
  OpenWindow();
  // A place that centring would not give, so a second centring would show in the checks below.
  form->SetLeftTop(10, 20);  // moved by the user
  EXPECT_TRUE(ui.Click(*form->OKBtn));

  OpenWindow();

  EXPECT_EQ(ui.ViewOf(*form)->left, 10);
  EXPECT_EQ(ui.ViewOf(*form)->top, 20);
}

// --- the end --------------------------------------------------------------------------------

enum class CloseBy { ExitButton, CloseMenuItem, CloseBox };

struct CloseCase {
  const char* name;
  CloseBy how;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosePathTest : public ProgramTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosePathTest, RemovesTheIconSavesNothingAndReturnsZero) {
  // The s suffix keeps the written \0, so four bytes are stored, the terminator included; read
  // back as a string they are "abc".
  StoreKeySet("abc\0"s);
  const int result = RunProgram([this] {
    OpenWindow();
    // Leaves a changed key table behind. Without it there would be nothing to save, and the check
    // for zero writes would prove little.
    Assign(4, 'd');
    switch (GetParam().how) {
      case CloseBy::ExitButton:
        EXPECT_TRUE(ui.Click(*form->ExitBtn));
        break;
      case CloseBy::CloseMenuItem:
        CloseFromTray();
        break;
      case CloseBy::CloseBox:
        EXPECT_TRUE(ui.PressCloseBox(*form));
        break;
    }
  });

  EXPECT_EQ(result, 0);
  EXPECT_EQ(store.Writes(), 0);
  EXPECT_EQ(StoredString("KeySet"), "abc");
  EXPECT_TRUE(notify.Icons().empty());
  const std::vector<SimNotifyArea::Call> calls = notify.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].dwMessage, NIM_DELETE);
  const NOTIFYICONDATAA& d = calls[1].data;
  EXPECT_EQ(d.cbSize, 88u);
  // Windows knows a tray icon by its window and uID together, so the removal has to name the same
  // pair as the call that added it.
  EXPECT_EQ(d.hWnd, calls[0].data.hWnd);
  EXPECT_EQ(d.uID, 1034u);
  EXPECT_EQ(d.uFlags, 0u);
  EXPECT_EQ(d.uCallbackMessage, 1044u);
  EXPECT_EQ(d.hIcon, 0u);
  EXPECT_STREQ(d.szTip, "Padwise");
  EXPECT_TRUE(ui.Errors().empty());
}

const CloseCase kCloseCases[] = {
    {"ExitButton", CloseBy::ExitButton},
    {"CloseMenuItem", CloseBy::CloseMenuItem},
    {"CloseBox", CloseBy::CloseBox},
};
INSTANTIATE_TEST_SUITE_P(Ways, ClosePathTest, ::testing::ValuesIn(kCloseCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ProgramTest, ClosingWhileTheWorkerFiresReturnsAndNothingFollows) {
  PlugKit(1);
  StoreKeySet("a\0"s);
  // The worker runs freely instead of being parked in its pauses, so the close really meets it in
  // the middle of firing.
  sim.clock.SetStepped(false);
  // A drummer that never stops, and a count of the keys the worker types.
  std::atomic<bool> stop{false};
  // Counts the drummer's finished rounds of press and release; it is used further down to tell
  // that playing went on after the program's end.
  std::atomic<unsigned> strokes{0};
  std::thread drummer([&] {
    while (!stop.load()) {
      sim.joysticks.PressButton(Device(1), 1);
      sim.joysticks.ReleaseButton(Device(1), 1);
      strokes.fetch_add(1);
    }
  });
  constexpr int kHits = 20;
  std::atomic<int> hits{0};
  std::promise<void> firing;
  sim.messages.OnProcess = [&] {
    // fetch_add returns the value before the addition, so only the call that sees 19 fulfils the
    // promise. Later hits must not, as a second set_value throws.
    if (hits.fetch_add(1) + 1 == kHits) firing.set_value();
  };

  const int result = RunProgram([&] {
    EXPECT_EQ(firing.get_future().wait_for(20s), std::future_status::ready);
    // On a busy machine all those hits may come before the table is loaded: close only once
    // one has typed the loaded key (or give up, and the check below fails).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto typedLoadedKey = [&] {
      const std::vector<SimKeyEvent> events = sim.keyboard.Events();
      // A stroke is two events, a press and its release, hence the steps of two. The bound passes
      // over a press whose release is not recorded yet.
      for (std::size_t i = 0; i + 1 < events.size(); i += 2)
        if (std::vector<SimKeyEvent>(events.begin() + i, events.begin() + i + 2) == Tap('a'))
          return true;
      return false;
    };
    while (!typedLoadedKey() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    CloseFromTray();
  });
  // Taken after the return but with the drummer still playing. If the counts are unchanged 1000
  // rounds later, nothing was left behind that reads the pads or types.
  const std::size_t typed = sim.keyboard.EventCount();
  const unsigned reads = sim.joysticks.PosReadsTotal();
  const int depth = sim.clock.FinePacingDepth();
  // The kit goes on being played after the program has gone.
  const unsigned later = strokes.load() + 1000;
  while (strokes.load() < later) std::this_thread::yield();
  stop = true;
  drummer.join();

  EXPECT_EQ(result, 0);
  EXPECT_GE(hits.load(), kHits);
  EXPECT_EQ(depth, 0) << "the worker was still running when the program returned";
  EXPECT_EQ(sim.keyboard.EventCount(), typed);
  EXPECT_EQ(sim.joysticks.PosReadsTotal(), reads);
  // Hits before the table is loaded type a space; every hit after it the channel's key.
  const std::vector<SimKeyEvent> events = sim.keyboard.Events();
  ASSERT_GE(events.size(), 2u);
  ASSERT_EQ(events.size() % 2, 0u) << "a keystroke was cut in half";
  // Turns true once and stays so. The strokes space, space, a, a pass; space, a, space fails at
  // stroke 2, because a space after the loaded key means that the table was lost again.
  bool loaded = false;
  for (std::size_t i = 0; i < events.size(); i += 2) {
    const std::vector<SimKeyEvent> stroke(events.begin() + i, events.begin() + i + 2);
    if (stroke == Tap('a')) {
      loaded = true;
      continue;
    }
    EXPECT_FALSE(loaded) << "stroke " << i / 2 << " came after the table was loaded";
    EXPECT_EQ(stroke, Tap(' ')) << "stroke " << i / 2;
  }
  EXPECT_TRUE(loaded);
}

}  // namespace
}  // namespace pw::test
