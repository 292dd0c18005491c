// Joysticks that come and go after start, and hits shown in the key assignment window.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

using namespace std::string_literals;

const std::string kNone = "None";
const std::string kKit = "RMT-420";
const std::string kNoKit = "Can not find RMT-420 device!";

class HotPlugTest : public AppTest {
 protected:
  // The system tells the main window that its devices changed, as Windows does with
  // WM_DEVICECHANGE. The rescan stops the worker and waits for it, so the worker runs
  // freely meanwhile; a new worker is parked in its first pause when this returns.
  void DevicesChanged() {
    sim.clock.SetStepped(false);
    ui.Send(form->Handle(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    const std::uint64_t sleeps = sim.clock.Sleeps();
    sim.clock.SetStepped(true);
    if (form->Jstick1->EnablePolling()) {
      ASSERT_TRUE(sim.clock.WaitForSleeps(sleeps + 1));
    }
  }

  // What the window shows of the devices, as the backend was told.
  void ExpectShown(const std::vector<std::string>& entries, int selected, bool found) {
    EXPECT_EQ(form->ComboBox1->Items(), entries);
    const HeadlessUi::View* combo = ui.ViewOf(*form->ComboBox1);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->items, entries);
    EXPECT_EQ(combo->itemIndex, selected);
    EXPECT_EQ(combo->visible, found);
    EXPECT_FALSE(combo->enabled);
    EXPECT_EQ(ui.ViewOf(*form->Label2)->caption, found ? "Drum Device" : kNoKit);
    EXPECT_EQ(form->Jstick1->EnablePolling(), found);
  }

  static std::vector<std::string> Entries(std::vector<std::pair<int, std::string>> at) {
    std::vector<std::string> entries(10, kNone);
    for (auto& [number, text] : at) entries[static_cast<std::size_t>(number - 1)] = text;
    return entries;
  }

  int Highlights(int channel) const { return ui.ViewOf(*form->ChannelBtn(channel))->highlights; }
};

TEST_F(HotPlugTest, AKitPluggedAfterStartIsFoundAndTypes) {
  StoreKeySet("abc"s);
  Start();
  ExpectShown(Entries({}), -1, false);

  Plug(1, 12, 4);
  PlugKit(2);
  DevicesChanged();

  ExpectShown(Entries({{1, "Joystick1"}, {2, kKit}}), 1, true);
  EXPECT_EQ(form->Jstick1->JoystickID(), 2);
  EXPECT_EQ(ui.ViewOf(*form->ComboBox1)->caption, kKit);
  Hit(2, 3);
  EXPECT_EQ(sim.keyboard.Events(), Tap('c'));
}

TEST_F(HotPlugTest, AGamePadPluggedAfterStartIsListedAndIgnored) {
  StoreKeySet("abc"s);
  Start();

  Plug(3, 12, 4);
  DevicesChanged();
  ExpectShown(Entries({{3, "Joystick3"}}), -1, false);

  // Nothing polls it: its buttons are read by nobody.
  const unsigned reads = sim.joysticks.PosReads(Device(3));
  sim.joysticks.PressButton(Device(3), 1);
  ui.ProcessMessages();
  EXPECT_EQ(sim.joysticks.PosReads(Device(3)), reads);
  EXPECT_TRUE(sim.keyboard.Events().empty());
}

TEST_F(HotPlugTest, AKitUnpluggedTypesNothingMoreAndIsTakenUpWhenItComesBack) {
  StoreKeySet("abc"s);
  PlugKit(1);
  Start();
  Hit(1, 1);
  EXPECT_EQ(sim.keyboard.Events(), Tap('a'));
  sim.keyboard.Clear();

  // Pulled while a pad is down: no release is missing, since a hit presses and releases.
  sim.joysticks.PressButton(Device(1), 2);
  Cycle();
  EXPECT_EQ(sim.keyboard.Events(), Tap('b'));
  sim.keyboard.Clear();
  sim.joysticks.Unplug(Device(1));
  DevicesChanged();
  ExpectShown(Entries({}), -1, false);

  // A game pad in the kit's place is not the kit: it types nothing.
  Plug(1, 12, 4);
  DevicesChanged();
  ExpectShown(Entries({{1, "Joystick1"}}), -1, false);
  sim.joysticks.PressButton(Device(1), 1);
  ui.ProcessMessages();
  EXPECT_TRUE(sim.keyboard.Events().empty());

  sim.joysticks.Unplug(Device(1));
  PlugKit(4);
  DevicesChanged();
  ExpectShown(Entries({{4, kKit}}), 3, true);
  EXPECT_EQ(form->Jstick1->JoystickID(), 4);
  Hit(4, 3);
  EXPECT_EQ(sim.keyboard.Events(), Tap('c'));
}

TEST_F(HotPlugTest, AKitThatStaysKeepsTypingWhileOtherDevicesComeAndGo) {
  StoreKeySet("abc"s);
  PlugKit(3);
  Start();

  Plug(1, 12, 4);
  DevicesChanged();
  ExpectShown(Entries({{1, "Joystick1"}, {3, kKit}}), 2, true);
  Hit(3, 1);
  sim.joysticks.Unplug(Device(1));
  DevicesChanged();
  ExpectShown(Entries({{3, kKit}}), 2, true);
  Hit(3, 2);
  std::vector<SimKeyEvent> typed = Tap('a');
  for (const SimKeyEvent& e : Tap('b')) typed.push_back(e);
  EXPECT_EQ(sim.keyboard.Events(), typed);
}

TEST_F(HotPlugTest, EachLookHasTheDriverReadItsDeviceListAgainFirst) {
  // As winmm on Windows: a device plugged in after start stays unknown until it is told.
  sim.joysticks.SetListedOnConfigChange(true);
  StoreKeySet("abc"s);
  Start();
  PlugKit(2);
  DevicesChanged();
  EXPECT_EQ(sim.joysticks.ConfigChanges(), 1u);
  ExpectShown(Entries({{2, kKit}}), 1, true);
  Hit(2, 1);
  EXPECT_EQ(sim.keyboard.Events(), Tap('a'));

  sim.joysticks.Unplug(Device(2));
  DevicesChanged();
  EXPECT_EQ(sim.joysticks.ConfigChanges(), 2u);
  ExpectShown(Entries({}), -1, false);
}

TEST_F(HotPlugTest, OtherMessagesOfTheDeviceFamilyChangeNothing) {
  Start();
  PlugKit(1);
  // A device arrival with its own broadcast record, not the "nodes changed" notice: the form
  // looks again on that one alone (the Win32 backend turns the others into it).
  ui.Send(form->Handle(), WM_DEVICECHANGE, 0x8000, 0);
  ExpectShown(Entries({}), -1, false);
}

// --- a pad held while devices come and go -------------------------------------------------

// What a rescan did to the worker: each worker that ends closes its wait.
class HeldPadTest : public HotPlugTest {
 protected:
  unsigned WorkersEnded() const { return sim.joysticks.WaitCloses(); }
  // Typed, in order: each character as one tap.
  static std::vector<SimKeyEvent> Taps(const std::string& chars) {
    std::vector<SimKeyEvent> typed;
    for (char c : chars)
      for (const SimKeyEvent& e : Tap(c)) typed.push_back(e);
    return typed;
  }
};

TEST_F(HeldPadTest, APadHeldWhileOtherDevicesComeAndGoTypesOnce) {
  StoreKeySet("abcd"s);
  PlugKit(3);
  Start();
  sim.joysticks.PressButton(Device(3), 3);
  Cycle();
  EXPECT_EQ(sim.keyboard.Events(), Taps("c"));
  const unsigned ended = WorkersEnded();

  // A game pad before the kit's number and one after it, each plugged and pulled, one pressing
  // a button of its own: the window shows each, the kit's worker goes on.
  for (int pad : {1, 5}) {
    Plug(pad, 12, 4);
    sim.joysticks.PressButton(Device(pad), 3);
    DevicesChanged();
    ExpectShown(Entries({{pad, "Joystick" + std::to_string(pad)}, {3, kKit}}), 2, true);
    sim.joysticks.Unplug(Device(pad));
    DevicesChanged();
    ExpectShown(Entries({{3, kKit}}), 2, true);
    Cycle();
  }
  EXPECT_EQ(form->Jstick1->JoystickID(), 3);
  EXPECT_EQ(WorkersEnded(), ended);
  EXPECT_EQ(sim.keyboard.Events(), Taps("c"));

  // Its release types nothing; the next hits type as ever, the held pad's too.
  sim.joysticks.ReleaseButton(Device(3), 3);
  Cycle();
  EXPECT_EQ(sim.keyboard.Events(), Taps("c"));
  Hit(3, 4);
  Hit(3, 3);
  EXPECT_EQ(sim.keyboard.Events(), Taps("cdc"));
}

// A kit that went away, or came back at another number, is a kit just found: its worker is a
// new one, whose first cycle takes a pad held then for a hit.
TEST_F(HeldPadTest, AKitPulledOrMovedGetsAFreshWorkerThatTakesAHeldPad) {
  struct Case {
    const char* name;
    int back;      // where the kit comes back
    bool between;  // whether a rescan sees it gone before that
  };
  const Case cases[] = {
      {"pulled, back at its number", 3, true},
      {"pulled, back at another number", 5, true},
      {"moved in one change", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.joysticks.Unplug(Device(3));
    sim.joysticks.Unplug(Device(5));
    sim.keyboard.Clear();
    StoreKeySet("abcd"s);
    PlugKit(3);
    Start();
    sim.joysticks.PressButton(Device(3), 3);
    Cycle();
    // Held through a game pad's plug and pull: typed once.
    Plug(1, 12, 4);
    DevicesChanged();
    sim.joysticks.Unplug(Device(1));
    DevicesChanged();
    const unsigned ended = WorkersEnded();

    sim.joysticks.Unplug(Device(3));
    if (c.between) {
      DevicesChanged();
      ExpectShown(Entries({}), -1, false);
    }
    PlugKit(c.back);
    sim.joysticks.PressButton(Device(c.back), 3);  // held as it comes back
    DevicesChanged();
    ExpectShown(Entries({{c.back, kKit}}), c.back - 1, true);
    EXPECT_EQ(form->Jstick1->JoystickID(), c.back);
    EXPECT_EQ(WorkersEnded(), ended + 1);
    EXPECT_EQ(sim.keyboard.Events(), Taps("cc"));

    sim.joysticks.ReleaseButton(Device(c.back), 3);
    Cycle();
    Hit(c.back, 4);
    EXPECT_EQ(sim.keyboard.Events(), Taps("ccd"));
    Stop();
  }
}

// --- hits in the shown window ----------------------------------------------------------------

using LiveHitTest = HotPlugTest;

TEST_F(LiveHitTest, AHitLightsItsChannelButtonWhileTheWindowIsShown) {
  PlugKit(1);
  Start();
  OpenWindow();

  Hit(1, 3);
  ui.ProcessMessages();
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(Highlights(n), n == 3 ? 1 : 0) << "channel " << n;
    EXPECT_FALSE(form->ChannelBtn(n)->Down()) << "channel " << n;
    EXPECT_FALSE(ui.ViewOf(*form->ChannelBtn(n))->down) << "channel " << n;
  }
  EXPECT_EQ(ui.ViewOf(*form->ChannelBtn(3))->highlightMs, 150);

  // Two pads in one cycle: both light, with one wake of the UI thread.
  const std::uint64_t wakes = ui.Wakes();
  sim.joysticks.PressButton(Device(1), 1);
  sim.joysticks.PressButton(Device(1), 10);
  Cycle();
  ui.ProcessMessages();
  EXPECT_EQ(ui.Wakes(), wakes + 1);
  EXPECT_EQ(Highlights(1), 1);
  EXPECT_EQ(Highlights(10), 1);
}

TEST_F(LiveHitTest, NothingIsHandedOverWhileTheWindowIsHidden) {
  PlugKit(1);
  Start();
  Hit(1, 2);  // never shown
  OpenWindow();
  EXPECT_TRUE(ui.Click(*form->OKBtn));
  Hit(1, 4);  // shown, then hidden again
  ui.ProcessMessages();
  EXPECT_EQ(ui.Wakes(), 0u);
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(Highlights(n), 0) << "channel " << n;
  EXPECT_EQ(sim.keyboard.Events().size(), 4u);  // both hits typed
}

TEST_F(LiveHitTest, AHitSeenAfterTheWindowWasHiddenLightsNothing) {
  PlugKit(1);
  Start();
  OpenWindow();
  Hit(1, 5);
  EXPECT_TRUE(ui.Click(*form->OKBtn));
  ui.ProcessMessages();
  EXPECT_EQ(ui.Wakes(), 1u);
  EXPECT_EQ(Highlights(5), 0);

  // The hand-over starts empty again for the next showing.
  OpenWindow();
  Hit(1, 6);
  ui.ProcessMessages();
  EXPECT_EQ(Highlights(6), 1);
  EXPECT_EQ(Highlights(5), 0);
}

TEST_F(LiveHitTest, ButtonsPastTheTenChannelsLightNothing) {
  PlugKit(1);
  Start();
  OpenWindow();
  Hit(1, 11);
  Hit(1, 16);
  ui.ProcessMessages();
  EXPECT_EQ(ui.Wakes(), 0u);
}

TEST_F(LiveHitTest, TheSelectedChannelStaysSelectedThroughHits) {
  PlugKit(1);
  StoreKeySet("abcde"s);
  Start();
  OpenWindow();
  ClickChannel(5);

  Hit(1, 5);
  Hit(1, 2);
  ui.ProcessMessages();
  EXPECT_EQ(Highlights(5), 1);
  EXPECT_EQ(Highlights(2), 1);
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(form->ChannelBtn(n)->Down(), n == 5) << "channel " << n;
  EXPECT_TRUE(ui.ViewOf(*form->ChannelBtn(5))->down);

  TypeKey('z');
  EXPECT_EQ(KeyTable(), Table("abcdz"));
  EXPECT_EQ(ui.ViewOf(*form->ChannelBtn(5))->caption, "z");
}

// --- teardown ---------------------------------------------------------------------------------

// A device storm from another thread (the kit pulled and plugged, pads hit, change notices
// posted) while the UI thread handles them with the window shown, and the program ends in
// the middle of it. Meant for the asan and tsan presets as much as for the plain build.
TEST_F(HotPlugTest, TeardownDuringDeviceChangesIsClean) {
  sim.clock.SetStepped(false);
  PlugKit(1);
  Start();
  OpenWindow();
  const HWND window = form->Handle();

  // The system posts one notice per round of the UI thread, so that a round ends.
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
  std::thread system([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 3 == 0)
        sim.joysticks.Unplug(0);
      else
        sim.joysticks.Plug(0, SimJoystickDriver::KitCaps());
      sim.joysticks.PressButton(0, 1 + i % 10);
      sim.joysticks.ReleaseButton(0, 1 + i % 10);
      ui.PostTo(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
      while (rounds.load() <= i && !stop.load()) std::this_thread::yield();
    }
  });
  for (; rounds.load() < 150; rounds.fetch_add(1)) ui.ProcessMessages();
  app.reset();  // the program ends with a notice queued and the kit changing
  form = nullptr;
  for (; rounds.load() < 200; rounds.fetch_add(1)) ui.ProcessMessages();  // the window is gone
  stop.store(true);
  system.join();
  ui.ProcessMessages();
  EXPECT_TRUE(ui.Errors().empty());
}

}  // namespace
}  // namespace pw::test
