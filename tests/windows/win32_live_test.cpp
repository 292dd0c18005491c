// The Win32 backend's side of a kit that comes and goes and of hits shown in the window:
// wakes posted from another thread, the timed highlight of a speed button, the main window's
// rescans on the system's device notices (one per burst, and a follow-up when winmm may not
// have looked), with the sim's joysticks behind the real UI, and the probe reading the
// device list from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/PadwiseUnit.h"
#include "backends/sim/sim_key_store.h"
#include "backends/sim/sim_notify_area.h"
#include "backends/sim/sim_platform.h"
#include "backends/win32/win32_messages.h"
#include "backends/win32/win32_ui.h"
#include "platform/platform.h"
#include "platform/rescan_schedule.h"
#include "tests/windows/win32_test_support.h"
#include "ui/controls.h"
#include "ui/forms.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include <dbt.h>
// clang-format on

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

// The sim's joysticks, with the time of each joyConfigChanged: the form makes one per rescan.
class StampedJoysticks : public SimJoystickDriver {
 public:
  MMRESULT joyConfigChanged(DWORD dwFlags) override {
    stamps.push_back(::GetTickCount());
    return SimJoystickDriver::joyConfigChanged(dwFlags);
  }
  std::vector<DWORD> stamps;  // UI thread only
};

class Win32LiveTest : public ::testing::Test {
 protected:
  // How the backend plans its rescans.
  virtual RescanTiming Rescans() const { return {}; }

  void SetUp() override {
    ui = std::make_unique<Win32UiBackend>(Rescans());
    platform = {.joysticks = &joysticks,
                .keyboard = &sim.keyboard,
                .clock = &sim.clock,
                .messages = &pump,
                .windows = &sim.windows,
                .notify = &notify,
                .store = &store,
                .threads = &sim.threads,
                .ui = ui.get()};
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
      ui->ProcessMessages();
    }
    return true;
  }

  const std::string title = Unique("Padwise live test");
  SimPlatform sim;
  StampedJoysticks joysticks;
  SimKeyStore store;
  SimNotifyArea notify;
  std::unique_ptr<Win32UiBackend> ui;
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
    ui->Wake(*form);
    ui->Wake(*gone);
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

  ui->Highlight(*up, 150);
  ui->Highlight(*down, 150);
  EXPECT_TRUE(ui->Lit(*up));
  EXPECT_TRUE(ui->Lit(*down));
  EXPECT_FALSE(up->Down());
  EXPECT_TRUE(down->Down());
  EXPECT_TRUE(PumpUntil([&] { return !ui->Lit(*up) && !ui->Lit(*down); }));
  EXPECT_FALSE(up->Down());
  EXPECT_TRUE(down->Down());
}

// --- the system's device notices -------------------------------------------------------------

// What the system sends the main window when one device comes or goes, from a thread of its
// own: the broadcast, one raw-input notice per collection, and the broadcast that Wine sends
// now and then besides. All of it is queued before the UI thread handles any of it.
void Burst(::HWND window, bool arrival) {
  static DEV_BROADCAST_HDR record{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_DEVICEINTERFACE, 0};
  std::thread system([window, arrival] {
    ::SendNotifyMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    for (int collection = 0; collection < 2; ++collection)
      ::PostMessageA(window, WM_INPUT_DEVICE_CHANGE, arrival ? GIDC_ARRIVAL : GIDC_REMOVAL, 0);
    ::SendNotifyMessageA(window, WM_DEVICECHANGE,
                         arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                         reinterpret_cast<::LPARAM>(&record));
  });
  system.join();
}

// The main form's window takes the notices the joystick driver's thread passes on
// (DeviceNotice, from any thread): each gathers into a rescan. Only the main form's.
TEST_F(Win32LiveTest, TheMainWindowTakesTheDriversNoticesFromAnyThread) {
  TPadwiseForm* form = nullptr;
  app->CreateForm(form);
  const ::HWND window = ToNative(form->Handle());
  EXPECT_EQ(ToNative(ui->DeviceNoticeWindow()), window);
  auto* other = new TForm(app.get());
  other->Handle();
  EXPECT_EQ(ToNative(ui->DeviceNoticeWindow()), window) << "a later form took the notices";
  ASSERT_TRUE(PumpUntil([&] { return !ui->RescanPlanned(); }));
  const std::size_t before = joysticks.stamps.size();

  joysticks.Plug(1, SimJoystickDriver::KitCaps());
  std::thread([this] { ui->DeviceNotice(); }).join();
  ASSERT_TRUE(PumpUntil([&] { return joysticks.stamps.size() > before; }));
  EXPECT_EQ(form->Jstick1->JoystickID(), 2);

  app.reset();
  EXPECT_EQ(ui->DeviceNoticeWindow(), 0u);
  ui->DeviceNotice();  // with no form: nothing to tell, and nothing fails
}

// Rescans with winmm taken to look every time: no follow-ups.
class Win32BurstTest : public Win32LiveTest {
 protected:
  RescanTiming Rescans() const override { return {200, 0}; }
};

TEST_F(Win32BurstTest, ABurstOfNoticesGivesOneRescanAndOtherDeviceMessagesNone) {
  TPadwiseForm* form = nullptr;
  app->CreateForm(form);
  const ::HWND window = ToNative(form->Handle());
  const ::HWND label = ToNative(ui->ControlHandle(*form->Label2));
  const ::HWND combo = ToNative(ui->ControlHandle(*form->ComboBox1));
  const auto shown = [combo] { return (::GetWindowLongA(combo, GWL_STYLE) & WS_VISIBLE) != 0; };
  const auto settled = [this](std::size_t rescans) {
    return PumpUntil([&] { return joysticks.stamps.size() >= rescans && !ui->RescanPlanned(); });
  };
  EXPECT_EQ(Text(label), "Can not find RMT-420 device!");
  EXPECT_FALSE(shown());

  joysticks.Plug(1, SimJoystickDriver::KitCaps());
  Burst(window, true);
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(joysticks.stamps.size(), 1u);
  EXPECT_EQ(Text(label), "Drum Device");
  EXPECT_EQ(Text(combo), "RMT-420");
  EXPECT_TRUE(shown());
  EXPECT_TRUE(form->Jstick1->EnablePolling());
  EXPECT_EQ(form->Jstick1->JoystickID(), 2);

  joysticks.Unplug(1);
  Burst(window, false);
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(joysticks.stamps.size(), 2u);
  EXPECT_EQ(Text(label), "Can not find RMT-420 device!");
  EXPECT_FALSE(shown());
  EXPECT_FALSE(form->Jstick1->EnablePolling());

  // Messages of the family that tell of no device coming or going.
  for (::WPARAM event : {DBT_CONFIGCHANGED, DBT_QUERYCHANGECONFIG, DBT_DEVICEQUERYREMOVE})
    ::SendMessageA(window, WM_DEVICECHANGE, event, 0);
  EXPECT_FALSE(ui->RescanPlanned());
  EXPECT_EQ(joysticks.stamps.size(), 2u);
}

TEST_F(Win32LiveTest, ANoticeSoonAfterALookGetsOneFollowUpOnceWinmmLooksAgain) {
  const RescanTiming timing;
  TPadwiseForm* form = nullptr;
  app->CreateForm(form);
  const ::HWND window = ToNative(form->Handle());
  joysticks.Plug(1, SimJoystickDriver::KitCaps());
  Burst(window, true);
  ASSERT_TRUE(PumpUntil([&] { return !joysticks.stamps.empty(); }));
  EXPECT_TRUE(ui->RescanPlanned()) << "no follow-up for a burst right after the start";
  EXPECT_EQ(form->Jstick1->JoystickID(), 2);

  // A straggler after that rescan moves the follow-up on rather than adding one.
  std::thread([window] { ::PostMessageA(window, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL, 0); }).join();
  ASSERT_TRUE(PumpUntil([&] { return joysticks.stamps.size() >= 3 && !ui->RescanPlanned(); },
                        3 * timing.lookAgainMs));
  ASSERT_EQ(joysticks.stamps.size(), 3u);
  EXPECT_GE(joysticks.stamps[2] - joysticks.stamps[0], timing.lookAgainMs)
      << "the follow-up came before winmm looks again after the burst's rescan";
  EXPECT_TRUE(form->Jstick1->EnablePolling());
}

// --- the probe, as the tests in the test machine use it --------------------------------------

// Runs padwise_probe.exe (beside this program) while this thread answers its messages; its
// output, or "exit N" first when it failed.
std::string Probe(const std::vector<std::string>& args, const std::function<void()>& pump) {
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string_view folder(path, length);
  folder = folder.substr(0, folder.find_last_of("\\/") + 1);
  std::string line;
  line.append("\"").append(folder).append("padwise_probe.exe\"");
  for (const std::string& a : args) line.append(" \"").append(a).append("\"");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "no pipe";
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  const BOOL started = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
  ::CloseHandle(writeEnd);
  if (!started) {
    ::CloseHandle(readEnd);
    return "cannot start " + line;
  }
  const DWORD start = ::GetTickCount();
  while (::MsgWaitForMultipleObjects(1, &child.hProcess, FALSE, 20, QS_ALLINPUT) != WAIT_OBJECT_0 &&
         ::GetTickCount() - start < 20000)
    pump();
  std::string out;
  char buffer[512];
  ::DWORD got = 0;
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got != 0)
    out.append(buffer, got);
  ::DWORD code = 1;
  if (::WaitForSingleObject(child.hProcess, 0) != WAIT_OBJECT_0)
    ::TerminateProcess(child.hProcess, 1);
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(readEnd);
  return code == 0 ? out : "exit " + std::to_string(code) + ": " + out;
}

TEST_F(Win32LiveTest, TheProbeReadsTheDeviceListAndLabelAsTheWindowShowsThem) {
  joysticks.Plug(0, SimJoystickDriver::MakeCaps(12, 4));
  joysticks.Plug(1, SimJoystickDriver::KitCaps());
  TPadwiseForm* form = nullptr;
  app->CreateForm(form);
  const auto pumpUi = [this] { ui->ProcessMessages(); };

  // Hidden in the tray, as the program starts.
  EXPECT_EQ(Probe({"combo"}, pumpUi), "visible=1 enabled=0 index=1 text=RMT-420\n");
  EXPECT_EQ(Probe({"combo-items"}, pumpUi),
            "Joystick1\nRMT-420\nNone\nNone\nNone\nNone\nNone\nNone\nNone\nNone\n");
  EXPECT_EQ(Probe({"wait-text", "label", "0", "Drum Device", "5000"}, pumpUi), "");

  joysticks.Unplug(1);
  ::SendNotifyMessageA(ToNative(form->Handle()), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(Probe({"wait-text", "label", "0", "Can not find RMT-420 device!", "5000"}, pumpUi), "");
  // Hidden, the list keeps the text of the entry it had.
  EXPECT_EQ(Probe({"combo"}, pumpUi), "visible=0 enabled=0 index=-1 text=RMT-420\n");
  EXPECT_EQ(Probe({"combo-items"}, pumpUi),
            "Joystick1\nNone\nNone\nNone\nNone\nNone\nNone\nNone\nNone\nNone\n");
}

}  // namespace
}  // namespace pw::test
