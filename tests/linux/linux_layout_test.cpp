// XkbLayout built from layout names: which key and shift state type a character, and which
// key carries a virtual key. Checked against xkbcommon's own state machine.
#include "backends/linux/linux_layout.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <set>

#include "backends/linux/linux_key_codes.h"
#include "platform/code_page.h"

namespace pw {
namespace {

// A layout that cannot be loaded is reported here with its reason and returned as null, so callers
// check again with ASSERT before they use it.
std::unique_ptr<XkbLayout> Layout(const char* name, const char* variant = nullptr) {
  std::string error;
  auto layout = XkbLayout::FromNames(name, variant, &error);
  EXPECT_NE(layout, nullptr) << error;
  return layout;
}

// The expected result has the virtual key in its low byte and the shift state in its high byte: 1
// Shift, 2 Ctrl, 4 Alt. It is -1 if no key types the character.
struct Scan {
  unsigned char ch;
  SHORT result;
};

// Returns void so that ASSERT can be used. A null layout ends only this helper, before the loop
// would dereference it.
void ExpectScans(const char* name, std::initializer_list<Scan> cases) {
  auto layout = Layout(name);
  ASSERT_NE(layout, nullptr);
  for (const Scan& c : cases)
    EXPECT_EQ(layout->VkKeyScan(c.ch), c.result)
        << name << ": byte 0x" << std::hex << int{c.ch} << " gives 0x" << layout->VkKeyScan(c.ch);
}

TEST(XkbLayoutTest, UsCharacters) {
  // 'A' is 0x0141: Shift with virtual key 0x41. '@' is 0x0132, Shift with the 2 key, where de
  // needs AltGr. Characters the layout lacks and bytes without a character both give -1.
  ExpectScans("us", {
                        {'a', 0x0041},
                        {'A', 0x0141},
                        {'z', 0x005A},
                        {'1', 0x0031},
                        {'!', 0x0131},
                        {'@', 0x0132},
                        {' ', 0x0020},
                        {'/', 0x00BF},
                        {'?', 0x01BF},
                        {'\'', 0x00DE},
                        {'\r', 0x000D},
                        {'\t', 0x0009},
                        {0xE4, -1},  // a-umlaut
                        {0x80, -1},  // euro sign
                        // The five bytes undefined in Windows-1252: no key types them.
                        {0x81, -1},
                        {0x8D, -1},
                        {0x8F, -1},
                        {0x90, -1},
                        {0x9D, -1},
                        {0x00, -1},
                    });
}

TEST(XkbLayoutTest, GermanCharacters) {
  // AltGr appears as Ctrl plus Alt, state 6, so '{' is 0x0637: AltGr with 0x37, the 7 key. The
  // letters z and y give the same virtual keys as on us, although their keys have changed places.
  // That difference shows only in KeyOfVk.
  ExpectScans("de", {
                        {'z', 0x005A},
                        {'Z', 0x015A},
                        {'y', 0x0059},
                        {'Y', 0x0159},
                        {'@', 0x0651},   // AltGr+Q
                        {'{', 0x0637},   // AltGr+7
                        {0x80, 0x0645},  // euro sign, AltGr+E
                        {0xE4, 0x00DE},  // a-umlaut, on the US apostrophe key
                        {0xC4, 0x01DE},
                        {0xDF, 0x00BD},  // sharp s, on the US minus key
                        {'1', 0x0031},
                        {'!', 0x0131},
                        {'"', 0x0132},
                        {' ', 0x0020},
                        {'<', 0x00E2},  // the 102nd key
                    });
}

TEST(XkbLayoutTest, LetterKeysCarryTheVirtualKeyOfTheirLetter) {
  // The KEY_ codes are positions on a US keyboard. On fr, A sits where US has Q, so virtual key
  // 'A' is carried by KEY_Q, and 'Q' by KEY_A.
  const struct {
    const char* layout;
    BYTE vk;
    unsigned key;
  } cases[] = {
      {"us", 'Z', KEY_Z},
      {"us", 'Y', KEY_Y},
      {"de", 'Z', KEY_Y},
      {"de", 'Y', KEY_Z},
      {"fr", 'A', KEY_Q},
      {"fr", 'Q', KEY_A},
      {"fr", 'W', KEY_Z},
      {"fr", 'Z', KEY_W},
      {"fr", 'M', KEY_SEMICOLON},
      {"fr", 0xBA, KEY_M},  // VK_OEM_1 moves to the key that gave up M
      {"de", VK_RETURN, KEY_ENTER},
      {"de", VK_SHIFT, KEY_LEFTSHIFT},
  };
  for (const auto& c : cases) {
    auto layout = Layout(c.layout);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->KeyOfVk(c.vk), c.key) << c.layout << ": VK 0x" << std::hex << int{c.vk};
  }
}

TEST(XkbLayoutTest, TheLevel3KeyIsTheKeyThatShiftsToTheThirdLevel) {
  // A key of 0 means the layout has none. The same us layout gives 0 or Right Alt depending on its
  // variant, so the answer has to come from the compiled keymap and not from the layout's name.
  const struct {
    const char* layout;
    const char* variant;
    unsigned key;
  } cases[] = {
      {"us", nullptr, 0},  // Right Alt is plain Alt; only the spare <LVL3> key shifts
      {"us", "intl", KEY_RIGHTALT},
      {"de", nullptr, KEY_RIGHTALT},
      {"fr", nullptr, KEY_RIGHTALT},
  };
  for (const auto& c : cases) {
    auto layout = Layout(c.layout, c.variant);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->Level3Key(), c.key) << c.layout << (c.variant ? c.variant : "");
  }
}

TEST(XkbLayoutTest, CharacterKeysStayOneToOne) {
  for (const char* name : {"us", "de", "fr", "ru"}) {
    auto layout = Layout(name);
    ASSERT_NE(layout, nullptr);
    std::set<unsigned> keys;
    int character_vks = 0;
    for (unsigned vk = 1; vk < 256; ++vk) {
      if (!IsCharacterVk(static_cast<BYTE>(vk))) continue;
      ++character_vks;
      unsigned key = layout->KeyOfVk(static_cast<BYTE>(vk));
      EXPECT_NE(key, 0u) << name << ": VK 0x" << std::hex << vk;
      keys.insert(key);
    }
    // The set holds each key once, so two virtual keys on the same key would make it smaller than
    // the count. On ru the Latin letters must still have keys of their own, although those keys
    // type Cyrillic.
    EXPECT_EQ(static_cast<int>(keys.size()), character_vks) << name;
  }
}

// Presses the key of each answer with its shift state in xkbcommon's own state machine and
// checks that the character comes out: both directions of the table agree.
TEST(XkbLayoutTest, EveryAnswerTypesItsCharacter) {
  // With at least this many of the 255 bytes typeable, so the check is not an empty one.
  const struct {
    const char* name;
    int typeable;
  } layouts[] = {{"us", 95}, {"de", 95}, {"fr", 95}, {"gb", 95}, {"ru", 30}};
  for (const auto [name, at_least] : layouts) {
    auto layout = Layout(name);
    ASSERT_NE(layout, nullptr);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{};
    names.layout = name;
    // A second keymap, compiled by xkbcommon straight from the same name, so the answers are not
    // checked against the tables they came from.
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(keymap, nullptr);
    const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t ctrl = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
    const xkb_mod_mask_t alt = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT);
    // Mod5 is the modifier that selects the third level in these layouts, as AltGr does.
    const xkb_mod_mask_t altgr = 1u << xkb_keymap_mod_get_index(keymap, "Mod5");
    int typeable = 0;
    for (unsigned ch = 1; ch < 256; ++ch) {
      const SHORT scan = layout->VkKeyScan(static_cast<BYTE>(ch));
      if (scan == -1) continue;
      ++typeable;
      const int state = (scan >> 8) & 0xFF;
      xkb_mod_mask_t mods = (state & 1) ? shift : 0;
      // Ctrl and Alt together stand for AltGr, so they become Mod5 and not the two separate
      // modifiers. For '@' on de, 0x0651 has state 6: Mod5 is set, and the key that carries 'Q'
      // must then give '@'.
      if ((state & 6) == 6)
        mods |= altgr;
      else
        mods |= ((state & 2) ? ctrl : 0) | ((state & 4) ? alt : 0);
      // A new state for each character, so no modifier is left over from the one before.
      xkb_state* xs = xkb_state_new(keymap);
      xkb_state_update_mask(xs, mods, 0, 0, 0, 0, 0);
      const unsigned key = layout->KeyOfVk(static_cast<BYTE>(scan & 0xFF));
      // XKB keycodes are the kernel's key codes plus 8, so KEY_Q, 16, is asked for as 24. The
      // expected side goes from the Windows-1252 byte through Unicode to a keysym, so byte 0x80 is
      // compared as the euro sign.
      EXPECT_EQ(xkb_state_key_get_one_sym(xs, key + 8),
                xkb_utf32_to_keysym(UnicodeOfAnsi(static_cast<unsigned char>(ch))))
          << name << ": byte 0x" << std::hex << ch << " answered 0x" << scan;
      xkb_state_unref(xs);
    }
    EXPECT_GE(typeable, at_least) << name;
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
}

TEST(XkbLayoutTest, NoNamesTakeTheSystemDefaultFromTheEnvironment) {
  ASSERT_EQ(setenv("XKB_DEFAULT_LAYOUT", "de", 1), 0);
  std::string error;
  auto layout = XkbLayout::FromNames(nullptr, nullptr, &error);
  // Removed before the ASSERT, so that a failure does not leave later tests with de as their
  // default.
  unsetenv("XKB_DEFAULT_LAYOUT");
  ASSERT_NE(layout, nullptr) << error;
  // '@' tells the layouts apart: 0x0651 is the de answer, where us gives 0x0132.
  EXPECT_EQ(layout->VkKeyScan('@'), 0x0651);
}

TEST(XkbLayoutTest, AnUnknownLayoutIsRefusedWithAReason) {
  // A refused name gives null and not some default layout, and the reason has to repeat the name
  // so that a user can see which one was wrong.
  std::string error;
  EXPECT_EQ(XkbLayout::FromNames("no-such-layout", nullptr, &error), nullptr);
  EXPECT_NE(error.find("no-such-layout"), std::string::npos) << error;
}

}  // namespace
}  // namespace pw
