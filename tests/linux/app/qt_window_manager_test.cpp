// The Qt window manager in one process: its own windows, the pointer, and the running
// copy's end of the rendezvous answering a second start (played here by a thread). Two
// real processes meet in program_test.sh.
#include "backends/qt/qt_window_manager.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <atomic>
#include <filesystem>
#include <thread>

#include "backends/qt/qt_ui_backend.h"
#include "backends/sim/sim_platform.h"
#include "qt_test_support.h"
#include "tests/lib/test_support.h"

namespace pw {
namespace {

using test::WaitUntil;

class QtWindows : public ::testing::Test {
 protected:
  QtWindows() {
    windows = std::make_unique<QtWindowManager>(ui, dir);
    sim.ui = &ui;
    Platform platform = sim.platform();
    platform.windows = windows.get();  // its title setter tells this one
    app = std::make_unique<TApplication>(platform);
    app->CreateForm(form);
    form->SetClientWidth(200);
    form->SetClientHeight(100);
  }
  ~QtWindows() override {
    app.reset();
    windows.reset();
  }

  // Runs a second start's requests on another thread while this one runs the loop.
  template <class F>
  void AsSecondStart(F requests) {
    std::atomic<bool> done{false};
    std::thread second([&] {
      requests();
      done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    second.join();
  }

  test::Scratch scratch{"padwise-wm-test"};
  std::string dir = scratch.Path();
  QtUiBackend ui;
  std::unique_ptr<QtWindowManager> windows;
  SimPlatform sim;
  std::unique_ptr<TApplication> app;
  TForm* form = nullptr;
};

TEST_F(QtWindows, TheStartingCopyFindsNoneAndFromItsTitleOnIsFoundItself) {
  EXPECT_EQ(windows->FindWindowA("TApplication", "Padwise"), 0u);
  EXPECT_FALSE(std::filesystem::exists(windows->RendezvousPath("Padwise")));
  app->SetTitle("Padwise");
  EXPECT_TRUE(std::filesystem::exists(windows->RendezvousPath("Padwise")));
  // Its own application window, found without asking itself over the socket.
  EXPECT_EQ(windows->FindWindowA("TApplication", "PADWISE"), ui.ApplicationHandle());
  EXPECT_EQ(windows->FindWindowA(nullptr, "Padwise"), ui.ApplicationHandle());
  // Other classes and titles are nothing it knows of.
  EXPECT_EQ(windows->FindWindowA("TPadwiseForm", "Padwise"), 0u);
  EXPECT_EQ(windows->FindWindowA(nullptr, "Some editor"), 0u);
  // A new title moves the rendezvous.
  app->SetTitle("Other");
  EXPECT_FALSE(std::filesystem::exists(windows->RendezvousPath("Padwise")));
  EXPECT_TRUE(std::filesystem::exists(windows->RendezvousPath("Other")));
}

TEST_F(QtWindows, TheRunningCopyRestoresOrRaisesItsVisibleFormOnRequest) {
  app->SetTitle("Padwise");
  const std::string path = windows->RendezvousPath("Padwise");
  form->Show();
  QWidget* window = ui.WidgetOf(*form);
  window->showMinimized();
  ASSERT_TRUE(WaitUntil([&] { return window->isMinimized(); }));

  bool iconic = false, restored = false;
  AsSecondStart([&] {
    InstanceClient client;
    ASSERT_TRUE(client.Connect(path));
    iconic = client.Ask(InstanceRequest::IsIconic);
    restored = client.Ask(InstanceRequest::Restore);
  });
  EXPECT_TRUE(iconic);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(WaitUntil([&] { return !window->isMinimized(); }));

  // Hidden, as in the tray: a second start opens nothing.
  form->Hide();
  bool raised = true;
  AsSecondStart([&] {
    InstanceClient client;
    ASSERT_TRUE(client.Connect(path));
    iconic = client.Ask(InstanceRequest::IsIconic);
    raised = client.Ask(InstanceRequest::Raise);
  });
  EXPECT_FALSE(iconic);
  EXPECT_FALSE(raised);
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(QtWindows, OwnHandlesActOnTheProgramsForms) {
  const HWND application = ui.ApplicationHandle();
  const HWND main = form->Handle();
  // The application has no window of its own on Linux: hiding it changes nothing.
  EXPECT_EQ(windows->ShowWindow(application, SW_HIDE), 0);
  EXPECT_FALSE(windows->IsIconic(application));
  EXPECT_EQ(windows->ShowWindow(application, SW_RESTORE), 0) << "nothing visible to restore";
  EXPECT_FALSE(form->Visible());

  windows->ShowWindow(main, SW_SHOW);
  EXPECT_TRUE(form->Visible());
  QWidget* window = ui.WidgetOf(*form);
  window->showMinimized();
  ASSERT_TRUE(WaitUntil([&] { return window->isMinimized(); }));
  EXPECT_TRUE(windows->IsIconic(application));
  EXPECT_TRUE(windows->IsIconic(main));
  EXPECT_NE(windows->ShowWindow(application, SW_RESTORE), 0);
  EXPECT_TRUE(WaitUntil([&] { return !window->isMinimized(); }));
  windows->ShowWindow(main, SW_HIDE);
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(windows->SetForegroundWindow(main), 0);
  EXPECT_EQ(windows->IsIconic(0x12345), 0);
}

TEST_F(QtWindows, TheCursorPositionIsThePointersOnTheScreen) {
  QCursor::setPos(123, 45);
  POINT p{};
  ASSERT_TRUE(WaitUntil([&] {
    windows->GetCursorPos(&p);
    return p.x == 123 && p.y == 45;
  }));
  EXPECT_EQ(windows->GetCursorPos(nullptr), 0);
}

}  // namespace
}  // namespace pw
