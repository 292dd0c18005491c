// The whole program on the sim platform and the headless UI: a fixture that starts the main
// window as the entry does (or runs the entry itself), and the user's and the kit's actions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PadwisePrj.h"
#include "app/PadwiseUnit.h"
#include "backends/sim/headless_ui.h"
#include "backends/sim/sim_key_store.h"
#include "backends/sim/sim_notify_area.h"
#include "backends/sim/sim_platform.h"

namespace pw::test {

inline constexpr const char* kKeyPath = "Software\\Padwise";

// What SendKeys makes of a character that the US layout types without Shift.
inline std::vector<SimKeyEvent> Tap(char c) {
  const auto scanned = static_cast<std::uint16_t>(SimKeyboard::UsVkKeyScan(static_cast<BYTE>(c)));
  EXPECT_EQ(scanned >> 8, 0) << "Tap is for characters typed without Shift";
  const auto vk = static_cast<BYTE>(scanned & 0xFF);
  const auto scan = static_cast<BYTE>(SimKeyboard::UsScanCode(vk));
  return {SimKeyEvent::Down(vk, scan), SimKeyEvent::Up(vk, scan)};
}

// Ten slots as a string of ten bytes, 0 for an unassigned one.
inline std::string Table(std::string bytes) {
  bytes.resize(10, '\0');
  return bytes;
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    sim.notify = &notify;
    sim.store = &store;
    sim.ui = &ui;
    platform = sim.platform();
    // The worker waits in its pause until the test lets it go on.
    sim.clock.SetStepped(true);
  }

  ~AppTest() override {
    // A worker waiting for a step would never see its stop.
    sim.clock.SetStepped(false);
    app.reset();
  }

  // --- setting the scene ---
  void PlugKit(int number) { sim.joysticks.Plug(Device(number), SimJoystickDriver::KitCaps()); }
  void Plug(int number, UINT buttons, UINT axes) {
    sim.joysticks.Plug(Device(number), SimJoystickDriver::MakeCaps(buttons, axes));
  }
  static UINT Device(int number) { return static_cast<UINT>(number - 1); }
  void Store(std::string_view name, ValueType type, std::string data) {
    store.SetValue(RootKey::LocalMachine, kKeyPath, name, StoredValue{type, std::move(data)});
  }
  void StoreKeySet(std::string data) { Store("KeySet", ValueType::String, std::move(data)); }
  std::optional<StoredValue> Stored(std::string_view name) const {
    return store.Value(RootKey::LocalMachine, kKeyPath, name);
  }
  // The stored string as TRegistry would read it.
  std::string StoredString(std::string_view name) const {
    std::optional<StoredValue> value = Stored(name);
    if (!value) return "<none>";
    std::string s = value->data;
    if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
    return s;
  }

  // --- the program ---
  // Starts as the entry does, up to the message loop, which the test then stands in for.
  // With the kit found, its worker is parked in its first pause when this returns.
  TPadwiseForm& Start() {
    const std::uint64_t sleeps = sim.clock.Sleeps();
    app = std::make_unique<TApplication>(platform);
    app->Initialize();
    app->SetTitle(kProductName);
    app->SetShowMainForm(false);
    app->CreateForm(form);
    if (form->Jstick1->EnablePolling()) {
      EXPECT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
    }
    return *form;
  }
  // Ends the program as its teardown does; the store and the sims stay for a new start.
  void Stop() {
    sim.clock.SetStepped(false);
    app.reset();
    form = nullptr;
    sim.clock.SetStepped(true);
  }

  // --- the user ---
  LRESULT Tray(LPARAM mouse, WPARAM id = TRAY_ICON_ID) {
    return ui.Send(form->Tray().hWnd, form->Tray().uCallbackMessage, id, mouse);
  }
  void OpenWindow() {
    Tray(WM_LBUTTONDBLCLK);
    ASSERT_TRUE(form->Visible());
  }
  void ClickChannel(int n) { EXPECT_TRUE(ui.Click(*form->ChannelBtn(n))); }
  void TypeKey(char c) { EXPECT_TRUE(ui.Type(*form, c)); }
  // Assigns c to channel n as the user would: its button down, then the key.
  void Assign(int n, char c) {
    if (!form->ChannelBtn(n)->Down()) ClickChannel(n);
    TypeKey(c);
  }
  // OK, and the save it asks for run to its end, with what it raised shown.
  void PressOK() {
    EXPECT_TRUE(ui.Click(*form->OKBtn));
    form->WaitForSaves();
    ui.ProcessMessages();
  }
  std::string KeyTable() const {
    std::string t;
    for (int n = 1; n <= 10; ++n) t += static_cast<char>(form->ChannelKey(n));
    return t;
  }
  // The captions the backend was told to show on the ten channel buttons.
  std::vector<std::string> ShownCaptions() const {
    std::vector<std::string> captions;
    for (int n = 1; n <= 10; ++n) {
      const HeadlessUi::View* view = ui.ViewOf(*form->ChannelBtn(n));
      captions.push_back(view != nullptr ? view->caption : "<not drawn>");
    }
    return captions;
  }
  static std::vector<std::string> CaptionsOf(const std::string& table) {
    std::vector<std::string> captions;
    for (char c : table) captions.push_back(c == '\0' ? std::string() : std::string(1, c));
    return captions;
  }

  // --- the kit ---
  // Lets the parked worker run one cycle with the kit's state as it is now.
  void Cycle() { ASSERT_TRUE(sim.clock.Step(1)); }
  void Hit(int kit, int pad) {
    sim.joysticks.PressButton(Device(kit), pad);
    Cycle();
    sim.joysticks.ReleaseButton(Device(kit), pad);
    Cycle();
  }

  SimPlatform sim;
  SimKeyStore store;
  SimNotifyArea notify;
  HeadlessUi ui;
  Platform platform;
  std::unique_ptr<TApplication> app;
  TPadwiseForm* form = nullptr;
};

}  // namespace pw::test
