// The active keyboard layout through libxkbcommon: which key and shift state type a
// character (VkKeyScanA), and which physical key carries a virtual key in this layout.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "backends/linux/linux_wayland_keymap.h"
#include "platform/wintypes.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace pw {

// Virtual keys follow the layout as Windows' do: a key that types a letter at its first
// level carries that letter's virtual key (on a German layout the key at the US Y position
// is VK 'Z'); every other key keeps the virtual key of its US position. The two directions
// are one table, so a virtual key found for a character presses the key that types it.
class XkbLayout {
 public:
  ~XkbLayout();
  XkbLayout(const XkbLayout&) = delete;
  XkbLayout& operator=(const XkbLayout&) = delete;

  // A layout built from XKB names (rules "evdev"); null or empty names take the system
  // default, which honours XKB_DEFAULT_LAYOUT and its siblings. Null when it cannot be
  // compiled; *error then says why.
  static std::unique_ptr<XkbLayout> FromNames(const char* layout, const char* variant,
                                              std::string* error);
  // The X server's keymap and current group; follows later changes of either (see
  // Refresh). Null when the display cannot be reached or lacks XKB.
  static std::unique_ptr<XkbLayout> FromX11(const std::string& display, std::string* error);
  // The keymap a Wayland compositor gives its seat's keyboard, and the group it reports;
  // follows later changes of either (see Refresh). display is a WAYLAND_DISPLAY value, empty
  // for the default socket. A seat without a keyboard gives the system default layout until
  // it gains one. A thread of its own reads the compositor as it sends, keeping only the
  // newest keymap and group, and connects again when the compositor drops the connection.
  // Null when there is no compositor or no seat, or the keyboard's keymap does not arrive in
  // a short time, is empty or does not compile.
  static std::unique_ptr<XkbLayout> FromWayland(const std::string& display, std::string* error,
                                                WaylandPatience patience = {});

  // Virtual key (low byte) and shift state (high byte: 1 Shift, 2 Ctrl, 4 Alt; AltGr is
  // Ctrl+Alt) that type the Windows-1252 character ch; -1 when no key types it.
  SHORT VkKeyScan(BYTE ch) const { return FScan[ch]; }
  // The Linux key code that carries vk in this layout; 0 when none does.
  unsigned KeyOfVk(BYTE vk) const { return FKeyOfVk[vk]; }
  // The Linux key code of the key that shifts to the third level (AltGr on most European
  // layouts); 0 when no key that carries a virtual key does.
  unsigned Level3Key() const { return FLevel3Key; }

  // Takes in the display's layout changes that have arrived since the last call, without
  // waiting for any; a display that has gone leaves the last layout (a Wayland one until the
  // connection is made again). Does nothing for a layout built from names. One thread at a
  // time.
  void Refresh();

 private:
  struct X11Link;
  // Real-modifier masks of the keymap that a shift state can express.
  struct Modifiers {
    std::uint32_t shift, control, alt, level3;
  };

  XkbLayout(xkb_context* context, xkb_keymap* keymap, xkb_state* state);
  void Rebuild();
  void RefreshWayland();
  void AssignVirtualKeys();
  unsigned FindLevel3Key(std::uint32_t level3) const;
  SHORT FindCharacter(std::uint32_t keysym, const Modifiers& mods) const;
  int ShiftStateOfLevel(unsigned keycode, unsigned layout, unsigned level,
                        const Modifiers& mods) const;

  xkb_context* FContext;
  xkb_keymap* FKeymap;
  xkb_state* FState;
  std::unique_ptr<X11Link> FX11;
  std::unique_ptr<WaylandKeymapFeed> FWayland;
  std::array<SHORT, 256> FScan{};
  std::array<std::uint16_t, 256> FKeyOfVk{};
  std::array<BYTE, 256> FVkOfKey{};
  unsigned FLevel3Key = 0;
};

}  // namespace pw
