/*
 * Answers two questions about the active keyboard layout: which key carries a virtual key, and
 * which virtual key and shift state type a character. A layout comes from names, from an X server
 * or from a Wayland compositor, and each factory ends with Rebuild, which works out the lookup
 * tables from the keymap and the active group. Refresh takes in what the server or compositor has
 * announced since the last call and rebuilds when the keymap or the group changed. The object owns
 * its context, keymap and state, plus the connection it follows, if it has one.
 */
#include "backends/linux/linux_layout.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <bit>
#include <cstdlib>

#include "backends/linux/linux_key_codes.h"
#include "backends/linux/linux_wayland_keymap.h"
#include "platform/code_page.h"

// xcb/xkb.h names a struct member "explicit"; only this file includes it.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace pw {
namespace {

// X keycodes are Linux key codes offset by 8.
constexpr unsigned kXOffset = 8;

// The levels tried, in order: plain, Shift, AltGr, Shift+AltGr.
constexpr unsigned kLevels = 4;

// The header every XKB event starts with.
struct XkbAnyEvent {
  // These fields lie over the raw event, so their order and widths have to match the protocol: 1 +
  // 1 + 2 + 4 bytes put deviceID at offset 8.
  std::uint8_t response_type;
  std::uint8_t xkbType;
  std::uint16_t sequence;
  xcb_timestamp_t time;
  std::uint8_t deviceID;
};

// Index 0 gives mask 1 and index 7 gives 0x80. A modifier the keymap lacks gives 0, so it matches
// nothing in the tests that use the mask.
std::uint32_t MaskOf(xkb_keymap* keymap, const char* name) {
  xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : (std::uint32_t{1} << index);
}

// The length is passed along, so the text needs no closing NUL. The result is null when it does
// not compile.
xkb_keymap* CompileText(xkb_context* context, const std::string& text) {
  return xkb_keymap_new_from_buffer(context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
}

bool SelectLayoutEvents(xcb_connection_t* connection, std::int32_t device) {
  constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                    XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  constexpr std::uint16_t kMapParts =
      XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
      XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
      XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  // Only group changes matter: modifiers do not change which key types a character.
  constexpr std::uint16_t kStateParts = XCB_XKB_STATE_PART_GROUP_BASE |
                                        XCB_XKB_STATE_PART_GROUP_LATCH |
                                        XCB_XKB_STATE_PART_GROUP_LOCK;
  // Each selection is a pair: which bits to touch, and their new values. Giving the same set for
  // both switches these on and leaves other details alone.
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = kStateParts;
  details.stateDetails = kStateParts;
  xcb_void_cookie_t cookie =
      xcb_xkb_select_events_aux_checked(connection, static_cast<xcb_xkb_device_spec_t>(device),
                                        kEvents, 0, 0, kMapParts, kMapParts, &details);
  // Waits for the server's answer, so when this returns true the selection is in force and the
  // keymap may be read.
  xcb_generic_error_t* error = xcb_request_check(connection, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace

// Owns the connection. A connection that xcb_connect reports as failed must be disconnected as
// well, so FromX11 can return early at any point and leave the clean-up to this destructor.
struct XkbLayout::X11Link {
  ~X11Link() { xcb_disconnect(connection); }
  xcb_connection_t* connection;
  std::int32_t device;
  std::uint8_t first_event;
};

// Takes over the caller's references to all three. The tables are not filled here: a factory has
// to call Rebuild before handing the object out.
XkbLayout::XkbLayout(xkb_context* context, xkb_keymap* keymap, xkb_state* state)
    : FContext(context), FKeymap(keymap), FState(state) {}

// The unref functions accept null. Keymap and state are counted references, so FState and FKeymap
// can each be dropped in turn.
XkbLayout::~XkbLayout() {
  FWayland.reset();
  xkb_state_unref(FState);
  xkb_keymap_unref(FKeymap);
  xkb_context_unref(FContext);
}

std::unique_ptr<XkbLayout> XkbLayout::FromNames(const char* layout, const char* variant,
                                                std::string* error) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) {
    if (error) *error = "XKB: Failed to create a context";
    return nullptr;
  }
  // Fields left null make xkbcommon use its defaults, which is how a null layout gives the
  // system's.
  xkb_rule_names names{};
  names.layout = layout;
  names.variant = variant;
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) {
    if (error) {
      *error = "XKB: Failed to compile the keymap of layout \"";
      *error += layout != nullptr && *layout != '\0' ? layout : "(system default)";
      *error += "\"; is the xkb-data package installed?";
    }
    xkb_context_unref(context);
    return nullptr;
  }
  std::unique_ptr<XkbLayout> result(new XkbLayout(context, keymap, xkb_state_new(keymap)));
  result->Rebuild();
  return result;
}

std::unique_ptr<XkbLayout> XkbLayout::FromX11(const std::string& display, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return nullptr;
  };
  // Owned from the start, so that each failure below closes the connection; on success it moves
  // into the result, where Refresh polls it.
  auto link = std::make_unique<X11Link>();
  link->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(link->connection))
    return fail("X11: Failed to connect to the display");
  if (!xkb_x11_setup_xkb_extension(
          link->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &link->first_event, nullptr))
    return fail("X11: The display has no XKB extension");
  link->device = xkb_x11_get_core_keyboard_device_id(link->connection);
  // Listen before reading the keymap, so that no change falls in between.
  if (link->device < 0 || !SelectLayoutEvents(link->connection, link->device))
    return fail("X11: Failed to find the core keyboard");
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) return fail("XKB: Failed to create a context");
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, link->connection, link->device,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  // Taken from the device rather than made new, so the group active at this moment is already in
  // it.
  xkb_state* state =
      keymap ? xkb_x11_state_new_from_device(keymap, link->connection, link->device) : nullptr;
  // One test for both: state is null when either step failed, and unref of a null keymap does
  // nothing.
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return fail("X11: Failed to read the keymap of the display");
  }
  std::unique_ptr<XkbLayout> result(new XkbLayout(context, keymap, state));
  result->FX11 = std::move(link);
  result->Rebuild();
  return result;
}

std::unique_ptr<XkbLayout> XkbLayout::FromWayland(const std::string& display, std::string* error,
                                                  WaylandPatience patience) {
  auto feed = WaylandKeymapFeed::Connect(display, error, patience);
  if (!feed) return nullptr;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) {
    if (error) *error = "XKB: Failed to create a context";
    return nullptr;
  }
  // The first poll gives the keymap and group to start from; later ones are made by
  // RefreshWayland.
  const WaylandKeymapFeed::Changes first = feed->Poll();
  xkb_keymap* keymap = nullptr;
  if (first.keymap) {
    keymap = CompileText(context, *first.keymap);
    if (keymap == nullptr && error) *error = "Wayland: Failed to compile the compositor's keymap";
  } else {
    // The seat has no keyboard yet: the default layout until one comes.
    xkb_rule_names names{};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr && error)
      *error = "XKB: Failed to compile the default keymap; is the xkb-data package installed?";
  }
  xkb_state* state = keymap ? xkb_state_new(keymap) : nullptr;
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return nullptr;
  }
  // A new state starts in group 0. The last argument is the locked group, so the compositor's
  // group takes effect with no modifiers held.
  xkb_state_update_mask(state, 0, 0, 0, 0, 0, first.group);
  std::unique_ptr<XkbLayout> result(new XkbLayout(context, keymap, state));
  result->FWayland = std::move(feed);
  result->Rebuild();
  return result;
}

// Works in the order keymap, group, tables: the group has to be set on the state that stays in
// use, and Rebuild reads both.
void XkbLayout::RefreshWayland() {
  const WaylandKeymapFeed::Changes changes = FWayland->Poll();
  bool rebuild = false;
  if (changes.keymap) {
    xkb_keymap* keymap = CompileText(FContext, *changes.keymap);
    // One that does not compile leaves the last one in use.
    if (xkb_state* state = keymap ? xkb_state_new(keymap) : nullptr) {
      xkb_state_unref(FState);
      xkb_keymap_unref(FKeymap);
      FKeymap = keymap;
      FState = state;
      rebuild = true;
    } else {
      // Compiled, perhaps, but without a state; the keymap is dropped and the old pair stays.
      xkb_keymap_unref(keymap);
    }
  }
  // The group is the compositor's effective one; as the locked group it is the state's.
  if ((changes.groupChanged || rebuild) &&
      (xkb_state_update_mask(FState, 0, 0, 0, 0, 0, changes.group) & XKB_STATE_LAYOUT_EFFECTIVE))
    rebuild = true;
  if (rebuild) Rebuild();
}

void XkbLayout::Refresh() {
  if (FWayland) return RefreshWayland();
  // A lost connection keeps the last layout: there is nothing left to follow.
  if (!FX11 || xcb_connection_has_error(FX11->connection)) return;
  // The queue is emptied first and the flags acted on afterwards, so a burst of map events costs
  // one read of the keymap and one rebuild.
  bool reload = false;
  bool rebuild = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(FX11->connection)) {
    const auto* any = reinterpret_cast<const XkbAnyEvent*>(event);
    // The top bit of the type marks an event sent by another client and is masked off. All XKB
    // events share one type number, so xkbType tells them apart.
    if ((event->response_type & 0x7F) == FX11->first_event && any->deviceID == FX11->device) {
      if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || any->xkbType == XCB_XKB_MAP_NOTIFY) {
        reload = true;
      } else if (any->xkbType == XCB_XKB_STATE_NOTIFY) {
        const auto* s = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        // The return value tells which parts of the state changed; an event that leaves the
        // effective group alone causes no rebuild.
        if (xkb_state_update_mask(FState, s->baseMods, s->latchedMods, s->lockedMods,
                                  static_cast<xkb_layout_index_t>(s->baseGroup),
                                  static_cast<xkb_layout_index_t>(s->latchedGroup),
                                  s->lockedGroup) &
            XKB_STATE_LAYOUT_EFFECTIVE)
          rebuild = true;
      }
    }
    std::free(event);
  }
  if (reload) {
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(FContext, FX11->connection, FX11->device,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The new state comes from the device, so it replaces what the state events above put into the
    // old one.
    xkb_state* state =
        keymap ? xkb_x11_state_new_from_device(keymap, FX11->connection, FX11->device) : nullptr;
    if (state != nullptr) {
      xkb_state_unref(FState);
      xkb_keymap_unref(FKeymap);
      FKeymap = keymap;
      FState = state;
      rebuild = true;
    } else {
      xkb_keymap_unref(keymap);  // keep the last keymap that could be read
    }
  }
  if (rebuild) Rebuild();
}

// The order counts: FindLevel3Key and FindCharacter go through FVkOfKey, which AssignVirtualKeys
// fills. Everything here depends on the keymap and the active group, so it must run again when
// either changes.
void XkbLayout::Rebuild() {
  AssignVirtualKeys();
  const Modifiers mods{MaskOf(FKeymap, XKB_MOD_NAME_SHIFT), MaskOf(FKeymap, XKB_MOD_NAME_CTRL),
                       MaskOf(FKeymap, XKB_MOD_NAME_ALT), MaskOf(FKeymap, "Mod5")};
  FLevel3Key = FindLevel3Key(mods.level3);
  // One answer for each byte, worked out ahead: the search below goes over levels and keys, which
  // would be slow for each character typed.
  for (unsigned ch = 0; ch < 256; ++ch) {
    const auto byte = static_cast<unsigned char>(ch);
    // No key types NUL or the C1 control that an undefined byte stands for: VkKeyScanA
    // finds none for them on Windows either, so the byte is refused.
    const xkb_keysym_t keysym = byte == 0 || IsUndefinedAnsi(byte)
                                    ? XKB_KEY_NoSymbol
                                    : xkb_utf32_to_keysym(UnicodeOfAnsi(byte));
    FScan[ch] = keysym == XKB_KEY_NoSymbol ? SHORT{-1} : FindCharacter(keysym, mods);
  }
}

// Starts from the US positions and moves letters to where the layout has them. On a French layout
// key 16 types "a" but starts as Q, so it takes A from key 30, and key 30 gets Q. When the loop
// comes to key 30, which types "q", it already owns Q and nothing moves.
void XkbLayout::AssignVirtualKeys() {
  FKeyOfVk.fill(0);
  FVkOfKey.fill(0);
  for (unsigned vk = 1; vk < 256; ++vk) {
    unsigned key = UsKeyOfVk(static_cast<BYTE>(vk));
    if (key == 0) continue;
    FKeyOfVk[vk] = static_cast<std::uint16_t>(key);
    if (FVkOfKey[key] == 0) FVkOfKey[key] = static_cast<BYTE>(vk);  // VK_SHIFT before VK_LSHIFT
  }
  // Each key that types a letter takes that letter's virtual key by swapping with the key
  // that had it, so the table stays one to one.
  std::array<bool, 256> relabelled{};
  for (unsigned key = 1; key < 256; ++key) {
    BYTE vk = FVkOfKey[key];
    // Keys with other virtual keys keep their US place, whatever the layout types on them.
    if (!IsCharacterVk(vk)) continue;
    xkb_keycode_t keycode = key + kXOffset;
    xkb_layout_index_t layout = xkb_state_key_get_layout(FState, keycode);
    // The keysyms a to z are consecutive, so a range test and a subtraction give the letter. A key
    // that types something else at level 0, a Cyrillic letter for instance, keeps the virtual key
    // it has.
    const xkb_keysym_t* syms = nullptr;
    if (layout == XKB_LAYOUT_INVALID ||
        xkb_keymap_key_get_syms_by_level(FKeymap, keycode, layout, 0, &syms) != 1 ||
        syms[0] < XKB_KEY_a || syms[0] > XKB_KEY_z)
      continue;
    BYTE letter = static_cast<BYTE>('A' + (syms[0] - XKB_KEY_a));
    // The key that holds the letter now, which earlier swaps may have changed from the US one.
    unsigned owner = FKeyOfVk[letter];
    if (owner != key && relabelled[owner]) continue;  // two keys type it: the first keeps it
    relabelled[key] = true;
    if (owner == key) continue;
    FKeyOfVk[letter] = static_cast<std::uint16_t>(key);
    FVkOfKey[key] = letter;
    FKeyOfVk[vk] = static_cast<std::uint16_t>(owner);
    // Key 0 stands for "no key" in both tables, so its entry must stay 0.
    if (owner != 0) FVkOfKey[owner] = vk;
  }
}

// Finds the key that acts as AltGr, or 0. With 0, keybd_event leaves Ctrl+Alt as it is, which
// suits a US layout whose right Alt is a plain Alt.
unsigned XkbLayout::FindLevel3Key(std::uint32_t level3) const {
  if (level3 == 0) return 0;
  // The probe below is a new state and would start in group 0, where the key may act differently;
  // it is put into the group in use.
  const xkb_layout_index_t group = xkb_state_serialize_layout(FState, XKB_STATE_LAYOUT_EFFECTIVE);
  for (unsigned key = 1; key < 256; ++key) {
    // Only keys with a virtual key can be typed: the keymap's spare <LVL3> key has none.
    if (FVkOfKey[key] == 0) continue;
    xkb_keycode_t keycode = key + kXOffset;
    xkb_layout_index_t layout = xkb_state_key_get_layout(FState, keycode);
    const xkb_keysym_t* syms = nullptr;
    if (layout == XKB_LAYOUT_INVALID ||
        xkb_keymap_key_get_syms_by_level(FKeymap, keycode, layout, 0, &syms) != 1 ||
        syms[0] != XKB_KEY_ISO_Level3_Shift)
      continue;
    // The keysym alone does not shift; its action must set the modifier the levels ask for.
    xkb_state* probe = xkb_state_new(FKeymap);
    if (probe == nullptr) return 0;
    xkb_state_update_mask(probe, 0, 0, 0, 0, 0, group);
    // Pressing the key on the probe runs its action without touching FState. The modifiers that
    // result show whether it really reaches level 3.
    xkb_state_update_key(probe, keycode, XKB_KEY_DOWN);
    const bool shifts = (xkb_state_serialize_mods(probe, XKB_STATE_MODS_EFFECTIVE) & level3) != 0;
    xkb_state_unref(probe);
    if (shifts) return key;
  }
  return 0;
}

// Levels are the outer loop, so a key that types the character plainly wins over one that needs
// Shift, whatever their numbers. On a US layout "A" is found at level 1 of key 30 and gives 0x141;
// on a German one the euro sign at level 2 of the E key gives 0x645.
SHORT XkbLayout::FindCharacter(std::uint32_t keysym, const Modifiers& mods) const {
  for (unsigned level = 0; level < kLevels; ++level) {
    for (unsigned key = 1; key < 256; ++key) {
      BYTE vk = FVkOfKey[key];
      if (vk == 0) continue;
      xkb_keycode_t keycode = key + kXOffset;
      xkb_layout_index_t layout = xkb_state_key_get_layout(FState, keycode);
      // Keys differ in how many levels they have, so the level is checked for each key in the
      // group that applies to it.
      if (layout == XKB_LAYOUT_INVALID ||
          level >= xkb_keymap_num_levels_for_key(FKeymap, keycode, layout))
        continue;
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(FKeymap, keycode, layout, level, &syms) != 1 ||
          syms[0] != keysym)
        continue;
      int shift = ShiftStateOfLevel(keycode, layout, level, mods);
      // The high byte is the shift state, the low byte the virtual key. If no shift state reaches
      // the level on this key, the search goes on with the next.
      if (shift >= 0) return static_cast<SHORT>((shift << 8) | vk);
    }
  }
  return -1;
}

// Gives the VkKeyScan bits (1 Shift, 2 Ctrl, 4 Alt) that reach a level, or -1 when none do. A
// letter's level 1 can be reached with Shift or with Lock: the Lock mask is passed over and Shift
// gives 1. An empty mask is valid and gives 0.
int XkbLayout::ShiftStateOfLevel(unsigned keycode, unsigned layout, unsigned level,
                                 const Modifiers& mods) const {
  xkb_mod_mask_t masks[16];
  std::size_t count =
      xkb_keymap_key_get_mods_for_level(FKeymap, keycode, layout, level, masks, std::size(masks));
  const std::uint32_t expressible = mods.shift | mods.control | mods.alt | mods.level3;
  int best = -1;
  int best_bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Lock, NumLock and the like cannot be asked for with a shift state.
    if ((masks[i] & ~expressible) != 0) continue;
    int bits = std::popcount(masks[i]);
    // Fewest modifiers win; among equals the first one found stays.
    if (best >= 0 && bits >= best_bits) continue;
    best_bits = bits;
    // Level 3 counts as 6, that is Ctrl and Alt together, which keybd_event turns back into the
    // AltGr key. With Shift as well it becomes 7.
    best = ((masks[i] & mods.shift) ? 1 : 0) | ((masks[i] & mods.control) ? 2 : 0) |
           ((masks[i] & mods.alt) ? 4 : 0) | ((masks[i] & mods.level3) ? 6 : 0);
  }
  return best;
}

}  // namespace pw
