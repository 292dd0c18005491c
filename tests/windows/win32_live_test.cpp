// The Win32 backend's side of a kit that comes and goes and of hits shown in the window:
// wakes posted from another thread, the timed highlight of a speed button, and the main
// window's rescan on WM_DEVICECHANGE, with the sim's joysticks behind the real UI.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/PadwiseUnit.h"
#include "backends/sim/sim_key_store.h"
#include "backends/sim/sim_notify_area.h"
#include "backends/sim/sim_platform.h"
#include "backends/win32/win32_messages.h"
#include "backends/win32/win32_ui.h"
#include "platform/platform.h"
#include "tests/windows/win32_test_support.h"
#include "ui/controls.h"
#include "ui/forms.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw::test {
namespace {

using win32::ToNative;

std::string Text(::HWND hwnd) {
  char buffer[256] = {};
  ::GetWindowTextA(hwnd, buffer, sizeof buffer);
  return buffer;
}

class WakingForm : public TForm {
 public:
  using TForm::TForm;
  void WakeUp() override {
    ++wakeUps;
    thread = ::GetCurrentThreadId();
  }
  int wakeUps = 0;
  ::DWORD thread = 0;
};

class Win32LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.notify = &notify;
    sim.store = &store;
    sim.ui = &ui;
    platform = sim.platform();
    platform.messages = &pump;
    app = std::make_unique<TApplication>(platform);
    app->SetTitle(title);
    if (app->Handle() == 0 && UnderWine())
      GTEST_SKIP() << "no display: run tests/windows/run-all.sh";
    ASSERT_NE(app->Handle(), 0u);
  }
  void TearDown() override { app.reset(); }

  // Handles messages until the condition holds, a bounded while: timers and posted
  // messages arrive when they arrive.
  template <class F>
  bool PumpUntil(F condition, DWORD ms = 5000) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
      if (::GetTickCount() - start >= ms) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      ui.ProcessMessages();
    }
    return true;
  }

  const std::string title = Unique("Padwise live test");
  SimPlatform sim;
  SimKeyStore store;
  SimNotifyArea notify;
  Win32UiBackend ui;
  Win32MessagePump pump;
  Platform platform;
  std::unique_ptr<TApplication> app;
};

TEST_F(Win32LiveTest, AWakeFromAnotherThreadRunsOnTheUiThreadAndAFormGoneGetsNothing) {
  auto* form = new WakingForm(app.get());
  auto* gone = new WakingForm(app.get());
  form->Handle();
  gone->Handle();
  std::thread worker([&] {
    ui.Wake(*form);
    ui.Wake(*gone);
  });
  worker.join();
  delete gone;  // its wake is still queued
  EXPECT_TRUE(PumpUntil([&] { return form->wakeUps > 0; }));
  EXPECT_EQ(form->wakeUps, 1);
  EXPECT_EQ(form->thread, ::GetCurrentThreadId());
}

TEST_F(Win32LiveTest, AHighlightLightsTheButtonForItsTimeAndLeavesItsDownStateAlone) {
  auto* form = new TForm(app.get());
  auto* up = new TSpeedButton(form);
  auto* down = new TSpeedButton(form);
  down->SetGroupIndex(1);
  down->SetDown(true);
  form->Handle();
  form->Show();

  ui.Highlight(*up, 150);
  ui.Highlight(*down, 150);
  EXPECT_TRUE(ui.Lit(*up));
  EXPECT_TRUE(ui.Lit(*down));
  EXPECT_FALSE(up->Down());
  EXPECT_TRUE(down->Down());
  EXPECT_TRUE(PumpUntil([&] { return !ui.Lit(*up) && !ui.Lit(*down); }));
  EXPECT_FALSE(up->Down());
  EXPECT_TRUE(down->Down());
}

TEST_F(Win32LiveTest, TheMainWindowLooksAgainOnDeviceChange) {
  TPadwiseForm* form = nullptr;
  app->CreateForm(form);
  const ::HWND window = ToNative(form->Handle());
  const ::HWND label = ToNative(ui.ControlHandle(*form->Label2));
  const ::HWND combo = ToNative(ui.ControlHandle(*form->ComboBox1));
  const auto shown = [combo] { return (::GetWindowLongA(combo, GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_EQ(Text(label), "Can not find RMT-420 device!");
  EXPECT_FALSE(shown());

  sim.joysticks.Plug(1, SimJoystickDriver::KitCaps());
  EXPECT_EQ(::SendMessageA(window, WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0), TRUE);
  EXPECT_EQ(Text(label), "Drum Device");
  EXPECT_EQ(Text(combo), "RMT-420");
  EXPECT_TRUE(shown());
  EXPECT_TRUE(form->Jstick1->EnablePolling());
  EXPECT_EQ(form->Jstick1->JoystickID(), 2);

  sim.joysticks.Unplug(1);
  ::SendMessageA(window, WM_DEVICECHANGE, 0x0007, 0);
  EXPECT_EQ(Text(label), "Can not find RMT-420 device!");
  EXPECT_FALSE(shown());
  EXPECT_FALSE(form->Jstick1->EnablePolling());
}

}  // namespace
}  // namespace pw::test
