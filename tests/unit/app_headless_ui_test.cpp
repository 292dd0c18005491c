// The headless UI backend that the application's tests stand on: its loop, its queue and
// the way user actions reach the handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "backends/sim/headless_ui.h"
#include "ui/controls.h"
#include "ui/forms.h"

namespace pw {
namespace {

// Drives the headless backend through a bare TApplication, on the test's own thread except where a
// test starts posters. Tests queue closures with Post or window messages with PostTo, let Run or
// ProcessMessages handle them, and read the outcome from captured variables, Errors and ViewOf.
// Run lasts until it meets a quit, so each test that calls it queues one beforehand or from a
// handler. ProcessMessages needs no quit and returns once nothing is waiting.
class HeadlessUiTest : public ::testing::Test {
 protected:
  HeadlessUiTest() {
    app.SetTitle("Padwise");
    // A loop that runs dry here has lost its quit.
    ui.OnIdle = [this] {
      ADD_FAILURE() << "the loop ran out of messages without a quit";
      ui.Quit();
    };
  }

  // Declared first because platform stores its address and app is built from platform. Members are
  // destroyed in reverse order, so the backend outlives the application.
  HeadlessUi ui;
  Platform platform{.ui = &ui};
  TApplication app{platform};
};

TEST_F(HeadlessUiTest, RunHandlesWhatIsQueuedFromAnyThreadThenEndsAtTheQuit) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 100;
  int handled = 0;  // UI thread only
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([this, &handled] {
      for (int i = 0; i < kPosts; ++i) ui.Post([&handled] { ++handled; });
    });
  // Joining before the quit puts all 4 * 100 = 400 posts ahead of it; a post still under way could
  // land behind the quit and be missing from the count.
  for (std::thread& t : posters) t.join();
  ui.Quit();
  bool afterQuit = false;
  ui.Post([&afterQuit] { afterQuit = true; });

  ui.Run(app);

  EXPECT_EQ(handled, kThreads * kPosts);
  EXPECT_FALSE(afterQuit) << "a message posted after the quit ran in the loop it ended";
  // The quit ended only that one loop. The late message stayed in the queue, and this pump runs
  // it.
  ui.ProcessMessages();
  EXPECT_TRUE(afterQuit);
}

TEST_F(HeadlessUiTest, AnExceptionInAHandlerShowsTheErrorBoxAndTheLoopGoesOn) {
  bool next = false;
  // One message lacks its full stop and the next has it: the box adds a stop only where none is
  // there. The two throws also cover both the program's own exception type and a standard one.
  ui.Post([] { throw Exception("Failed to set data for 'KeySet'"); });
  ui.Post([] { throw std::runtime_error("Already ends with a full stop."); });
  ui.Post([&next] { next = true; });
  ui.Quit();

  ui.Run(app);

  EXPECT_TRUE(next);
  ASSERT_EQ(ui.Errors().size(), 2u);
  EXPECT_EQ(ui.Errors()[0].caption, "Padwise");
  EXPECT_EQ(ui.Errors()[0].message, "Failed to set data for 'KeySet'.");
  EXPECT_EQ(ui.Errors()[1].message, "Already ends with a full stop.");
}

TEST_F(HeadlessUiTest, AQuitMetByProcessMessagesInsideAHandlerEndsTheLoop) {
  bool after = false;
  // This runs inside Run, when the message below is already queued, so the quit lands behind that
  // message. The nested pump handles the message, then meets the quit, which must still end the
  // outer loop.
  ui.Post([this] {
    ui.Quit();
    ui.ProcessMessages();
  });
  ui.Post([&after] { after = true; });

  ui.Run(app);  // the idle hook fails the test if this loop does not end

  EXPECT_TRUE(after) << "ProcessMessages handles everything waiting before the quit";
}

TEST_F(HeadlessUiTest, TheUserReachesOnlyWhatIsShownAndEnabled) {
  auto* form = new TForm(&app);
  auto* button = new TSpeedButton(form);
  int clicks = 0;
  button->OnClick = [&clicks](TObject*) { ++clicks; };
  std::string typed;
  form->OnKeyPress = [&typed](TObject*, char& key) { typed += key; };

  // The button is enabled but its form is not shown yet, so both actions are refused and neither
  // handler runs. That is why the totals below are one click and one character.
  EXPECT_FALSE(ui.Click(*button));
  EXPECT_FALSE(ui.Type(*form, 'a'));
  form->Show();
  EXPECT_TRUE(ui.Click(*button));
  EXPECT_TRUE(ui.Type(*form, '\xE9'));
  button->SetEnabled(false);
  EXPECT_FALSE(ui.Click(*button));

  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(typed, "\xE9");
  ASSERT_NE(ui.ViewOf(*button), nullptr);
  EXPECT_FALSE(ui.ViewOf(*button)->enabled);
  EXPECT_TRUE(ui.ViewOf(*form)->visible);
}

TEST_F(HeadlessUiTest, AFormKeepsItsHandleAndAGoneFormsHandleIsNotHandedOutAgain) {
  auto* first = new TForm(&app);
  auto* second = new TForm(&app);
  const HWND firstHandle = ui.FormHandle(*first);
  EXPECT_EQ(ui.FormHandle(*first), firstHandle) << "asked again, the backend made another";
  const HWND secondHandle = ui.FormHandle(*second);
  EXPECT_NE(secondHandle, firstHandle);
  EXPECT_EQ(ui.FormFromHandle(secondHandle), second);

  // The next form may be given the memory freed here. A handle derived from the address, or taken
  // from a freed slot, would then come out equal to firstHandle.
  delete first;
  EXPECT_EQ(ui.FormFromHandle(firstHandle), nullptr);
  auto* third = new TForm(&app);
  const HWND thirdHandle = ui.FormHandle(*third);
  EXPECT_NE(thirdHandle, firstHandle);
  EXPECT_NE(thirdHandle, secondHandle);
  EXPECT_EQ(ui.FormFromHandle(thirdHandle), third);
  delete third;
  delete second;
}

TEST_F(HeadlessUiTest, AMessageToAFormThatIsGoneIsDropped) {
  auto* form = new TForm(&app);
  int closes = 0;
  // Answering caNone keeps the form alive through the sent WM_CLOSE, so that the test decides when
  // it goes.
  form->OnClose = [&closes](TObject*, TCloseAction& action) {
    ++closes;
    action = TCloseAction::caNone;
  };
  const HWND hWnd = form->Handle();
  EXPECT_EQ(ui.FormFromHandle(hWnd), form);
  // Send runs OnClose before it returns, which makes closes 1. The posted copy is still waiting
  // when the form is deleted; delivered after all, it would make the count 2.
  ui.Send(hWnd, WM_CLOSE, 0, 0);
  ui.PostTo(hWnd, WM_CLOSE, 0, 0);
  delete form;

  ui.ProcessMessages();

  EXPECT_EQ(closes, 1);
  EXPECT_EQ(ui.FormFromHandle(hWnd), nullptr);
  EXPECT_EQ(ui.Send(hWnd, WM_CLOSE, 0, 0), 0);
}

}  // namespace
}  // namespace pw
