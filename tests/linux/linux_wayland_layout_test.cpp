// XkbLayout from a Wayland compositor: the fake compositor of fake_compositor.h sends the
// keymaps and groups, and the layout must match the one xkbcommon builds from the same names,
// follow changes at Refresh, and outlive the compositor.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "backends/linux/linux_keyboard.h"
#include "backends/linux/linux_layout.h"
#include "tests/lib/test_support.h"
#include "tests/linux/fake_compositor.h"
#include "tests/linux/recording_sink.h"

namespace pw {
namespace {

// The layout the running compositor gives. The fake compositor always answers, so the waits
// for it are long: on a loaded machine a slow answer must not pass for a missing one.
std::unique_ptr<XkbLayout> Connect(FakeCompositor& compositor, std::string* error) {
  EXPECT_FALSE(compositor.Socket().empty()) << "the fake compositor did not start";
  return XkbLayout::FromWayland(
      compositor.Socket(), error,
      WaylandPatience{std::chrono::seconds(30), std::chrono::seconds(30)});
}

// Both directions of the two layouts' tables agree, for every byte and every virtual key.
void ExpectSameLayout(const XkbLayout& actual, const XkbLayout& expected, const char* name) {
  for (unsigned ch = 0; ch < 256; ++ch)
    EXPECT_EQ(actual.VkKeyScan(static_cast<BYTE>(ch)), expected.VkKeyScan(static_cast<BYTE>(ch)))
        << name << ": byte 0x" << std::hex << ch;
  for (unsigned vk = 0; vk < 256; ++vk)
    EXPECT_EQ(actual.KeyOfVk(static_cast<BYTE>(vk)), expected.KeyOfVk(static_cast<BYTE>(vk)))
        << name << ": VK 0x" << std::hex << vk;
  EXPECT_EQ(actual.Level3Key(), expected.Level3Key()) << name;
}

TEST(WaylandLayoutTest, TheCompositorsKeymapIsTheLayout) {
  const struct {
    const char* layout;
    unsigned z_key;  // the key that carries VK 'Z'
    SHORT quote;     // '"'
    SHORT at;        // '@'
    unsigned level3;
  } cases[] = {
      {"us", KEY_Z, 0x01DE, 0x0132, 0},
      {"de", KEY_Y, 0x0132, 0x0651, KEY_RIGHTALT},  // Shift+2; AltGr (Ctrl+Alt) + Q
      {"fr", KEY_W, 0x0033, 0x0630, KEY_RIGHTALT},  // the 3 key; AltGr + 0
  };
  for (const auto& c : cases) {
    FakeCompositor compositor(true, true);
    compositor.SetKeymap(KeymapText(c.layout));
    std::string error;
    auto layout = Connect(compositor, &error);
    ASSERT_NE(layout, nullptr) << c.layout << ": " << error;
    EXPECT_EQ(layout->VkKeyScan('z'), 'Z') << c.layout;
    EXPECT_EQ(layout->KeyOfVk('Z'), c.z_key) << c.layout;
    EXPECT_EQ(layout->VkKeyScan('"'), c.quote) << c.layout;
    EXPECT_EQ(layout->VkKeyScan('@'), c.at) << c.layout;
    EXPECT_EQ(layout->Level3Key(), c.level3) << c.layout;
    auto named = XkbLayout::FromNames(c.layout, nullptr, &error);
    ASSERT_NE(named, nullptr) << error;
    ExpectSameLayout(*layout, *named, c.layout);
  }
}

TEST(WaylandLayoutTest, AKeymapChangeIsTakenInAtRefresh) {
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("de"));
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;
  ASSERT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Y});

  compositor.SetKeymap(KeymapText("us"));
  layout->Refresh();
  EXPECT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Z});
  EXPECT_EQ(layout->VkKeyScan('@'), 0x0132);
  EXPECT_EQ(layout->Level3Key(), 0u);
  layout->Refresh();  // nothing new: the same layout
  EXPECT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Z});
}

TEST(WaylandLayoutTest, TheGroupFollowsTheModifiersEvents) {
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("us,de"));
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;
  // No modifiers event yet: the first group.
  EXPECT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Z});

  const struct {
    std::uint32_t group;
    unsigned z_key;
    SHORT at;
  } steps[] = {{1, KEY_Y, 0x0651}, {0, KEY_Z, 0x0132}, {1, KEY_Y, 0x0651}};
  for (const auto& s : steps) {
    compositor.SendGroup(s.group);
    layout->Refresh();
    EXPECT_EQ(layout->KeyOfVk('Z'), s.z_key) << "group " << s.group;
    EXPECT_EQ(layout->VkKeyScan('@'), s.at) << "group " << s.group;
  }
  // A new keymap keeps the group the compositor last gave.
  compositor.SetKeymap(KeymapText("us,fr"));
  layout->Refresh();
  EXPECT_EQ(layout->KeyOfVk('A'), unsigned{KEY_Q});
}

TEST(WaylandLayoutTest, WithoutAUsableKeymapThereIsNoLayoutAndAReason) {
  const struct {
    const char* what;
    bool compositor;
    bool seat;
    std::string keymap;
    KeymapForm form;
    const char* reason;
  } cases[] = {
      {"no compositor", false, false, "", KeymapForm::Xkb, "Failed to connect to the compositor"},
      {"no seat", true, false, "", KeymapForm::Xkb, "offers no seat"},
      {"not XKB", true, true, "", KeymapForm::NotXkb, "not in the XKB format"},
      {"larger than its file", true, true, KeymapText("de"), KeymapForm::Oversized,
       "Failed to read the compositor's keymap"},
      {"not a keymap", true, true, "xkb_keymap { nonsense", KeymapForm::Xkb,
       "Failed to compile the compositor's keymap"},
      {"no text", true, true, "", KeymapForm::Xkb, "The compositor's keymap is empty"},
      {"only NULs", true, true, std::string(64, '\0'), KeymapForm::Xkb,
       "The compositor's keymap is empty"},
  };
  for (const auto& c : cases) {
    std::string error;
    std::unique_ptr<XkbLayout> layout;
    if (c.compositor) {
      FakeCompositor compositor(c.seat, true);
      compositor.SetKeymap(c.keymap, c.form);
      layout = Connect(compositor, &error);
    } else {
      PrivateRuntimeDir empty;
      layout = XkbLayout::FromWayland("wayland-0", &error);
    }
    EXPECT_EQ(layout, nullptr) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

// A compositor may hold a keyboard's keymap back until a keyboard types (sway does, once the
// keyboard that typed last has gone): the default layout serves until it comes.
TEST(WaylandLayoutTest, AKeymapThatComesLaterIsTaken) {
  test::ScopedEnv us("XKB_DEFAULT_LAYOUT", "us");
  FakeCompositor compositor(true, true);
  compositor.SetKeymap("", KeymapForm::Withheld);
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;
  EXPECT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Z});

  compositor.SetKeymap(KeymapText("de"));
  layout->Refresh();
  EXPECT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Y});
  EXPECT_EQ(layout->VkKeyScan('@'), 0x0651);
}

using test::RecordingSink;

TEST(WaylandLayoutTest, ACompositorThatWentLeavesTheLastLayout) {
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("de"));
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;
  XkbLayout* watched = layout.get();
  std::vector<std::pair<unsigned, bool>> log;
  LinuxKeyboardDriver keyboard(std::move(layout), std::make_unique<RecordingSink>(log),
                               KeySinkKind::Uinput, "");

  compositor.Stop();
  for (int i = 0; i < 3; ++i) {
    watched->Refresh();
    keyboard.keybd_event('Z', 0, 0, 0);  // refreshes as it types
    keyboard.keybd_event('Z', 0, KEYEVENTF_KEYUP, 0);
  }
  EXPECT_EQ(keyboard.VkKeyScanA('@'), 0x0651);
  const std::vector<std::pair<unsigned, bool>> expected = {
      {KEY_Y, true}, {KEY_Y, false}, {KEY_Y, true}, {KEY_Y, false}, {KEY_Y, true}, {KEY_Y, false}};
  EXPECT_EQ(log, expected);
}

// wlroots sends the keymap again at each switch of the seat's active keyboard; a backlog of
// those, unread while nothing is typed, neither delays the layout change after it nor gets
// the connection dropped.
TEST(WaylandLayoutTest, ALayoutChangeAfterABacklogOfKeymapsIsFollowedAtTheNextKey) {
  FakeCompositor compositor(true, true);
  const std::string german = KeymapText("de");
  compositor.SetKeymap(german);
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;
  std::vector<std::pair<unsigned, bool>> log;
  LinuxKeyboardDriver keyboard(std::move(layout), std::make_unique<RecordingSink>(log),
                               KeySinkKind::Uinput, "");
  keyboard.keybd_event('Z', 0, 0, 0);
  keyboard.keybd_event('Z', 0, KEYEVENTF_KEYUP, 0);

  for (int i = 0; i < 1000; ++i) compositor.SetKeymap(german);
  compositor.SetKeymap(KeymapText("us,fr"));
  compositor.SendGroup(1);
  keyboard.keybd_event('Z', 0, 0, 0);
  keyboard.keybd_event('Z', 0, KEYEVENTF_KEYUP, 0);
  EXPECT_EQ(keyboard.VkKeyScanA('@'), 0x0630);  // AltGr + 0, the French group's
  const std::vector<std::pair<unsigned, bool>> expected = {
      {KEY_Y, true}, {KEY_Y, false}, {KEY_W, true}, {KEY_W, false}};
  EXPECT_EQ(log, expected);
}

// A compositor that drops Padwise's connection is connected to again, and its layout
// followed from then on, without a key typed to make that happen.
TEST(WaylandLayoutTest, ADroppedConnectionIsMadeAgain) {
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("de"));
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;
  ASSERT_TRUE(compositor.WaitForKeyboards(1));

  for (int drop = 1; drop <= 3; ++drop) {
    SCOPED_TRACE(drop);
    compositor.DropClients();
    compositor.SetKeymap(KeymapText(drop % 2 == 1 ? "us" : "de"));
    ASSERT_TRUE(compositor.WaitForKeyboards(1 + drop)) << "not connected again";
    const unsigned z_key = drop % 2 == 1 ? KEY_Z : KEY_Y;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          layout->Refresh();
          return layout->KeyOfVk('Z') == z_key;
        },
        std::chrono::seconds(10)))
        << "the new connection's keymap was not taken";
    EXPECT_EQ(compositor.SeatObjects(), 1);
  }
}

// Each seat that goes is released, and its keyboard with it: the compositor keeps no object
// of Padwise's for it.
TEST(WaylandLayoutTest, ASeatThatGoesIsReleased) {
  FakeCompositor compositor(true, true);
  compositor.SetKeymap(KeymapText("de"));
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;

  constexpr int kChanges = 200;
  for (int i = 1; i <= kChanges; ++i) {
    compositor.ReplaceSeat();
    // Typing reads what the compositor sent, as the reader does without it.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          layout->Refresh();
          return compositor.SeatsBound() > i;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(1)))
        << "the new seat was not bound, change " << i;
  }
  EXPECT_EQ(compositor.SeatObjects(), 1);
  EXPECT_LE(compositor.KeyboardObjects(), 1);
}

// The default layout stands in until the seat has a keyboard; a keyboard that goes leaves
// its keymap, and one that comes brings its own.
TEST(WaylandLayoutTest, ASeatThatGainsAKeyboardIsFollowed) {
  test::ScopedEnv us("XKB_DEFAULT_LAYOUT", "us");
  FakeCompositor compositor(true, false);
  compositor.SetKeymap(KeymapText("fr"));
  std::string error;
  auto layout = Connect(compositor, &error);
  ASSERT_NE(layout, nullptr) << error;
  EXPECT_EQ(layout->KeyOfVk('A'), unsigned{KEY_A});

  // The refresh that hears of the keyboard already takes its keymap: the key typed next
  // goes by it.
  compositor.SetKeyboard(true);
  layout->Refresh();
  ASSERT_TRUE(compositor.WaitForKeyboards(1)) << "no keyboard asked for";
  EXPECT_EQ(layout->KeyOfVk('A'), unsigned{KEY_Q});

  compositor.SetKeyboard(false);
  layout->Refresh();
  EXPECT_EQ(layout->KeyOfVk('A'), unsigned{KEY_Q});

  compositor.SetKeymap(KeymapText("de"));
  compositor.SetKeyboard(true);
  layout->Refresh();
  ASSERT_TRUE(compositor.WaitForKeyboards(2)) << "no keyboard asked for the second time";
  EXPECT_EQ(layout->KeyOfVk('Z'), unsigned{KEY_Y});
}

// Without X, the keyboard types with the compositor's layout; a Wayland display whose layout
// cannot be read adds nothing to the message, since the default layout serves.
TEST(WaylandLayoutTest, WithoutXTheKeyboardTakesTheCompositorsLayout) {
  test::ScopedEnv us("XKB_DEFAULT_LAYOUT", "us");
  const std::string without =
      MakeLinuxKeyboard(KeyboardSetup{"/nonexistent/uinput", ""})->Message();
  {
    FakeCompositor compositor(true, true);
    compositor.SetKeymap(KeymapText("de"));
    test::ScopedEnv no_x("DISPLAY", nullptr);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", compositor.Socket().c_str());
    KeyboardSetup setup = KeyboardSetup::FromEnvironment();
    setup.uinput = "/nonexistent/uinput";
    setup.rule = {};
    auto keyboard = MakeLinuxKeyboard(setup);
    EXPECT_EQ(keyboard->VkKeyScanA('@'), 0x0651);
    EXPECT_EQ(keyboard->MapVirtualKeyA('Z', MAPVK_VK_TO_VSC), 0x15u);  // the US Y key
    EXPECT_EQ(keyboard->Message(), without);
  }
  PrivateRuntimeDir empty;
  auto keyboard =
      MakeLinuxKeyboard(KeyboardSetup{"/nonexistent/uinput", "", UinputRule{}, "wayland-0"});
  EXPECT_EQ(keyboard->VkKeyScanA('@'), 0x0132);
  EXPECT_EQ(keyboard->Message(), without);
}

}  // namespace
}  // namespace pw
