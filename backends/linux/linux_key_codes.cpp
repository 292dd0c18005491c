/*
 * Turns a virtual-key code into a Linux key code, and a Linux key code into a PC set-1 scan code.
 * A pair list is expanded at compile time into a 256-entry array, so the first step is a plain
 * index. The second returns most codes unchanged and searches a short exception list for the rest.
 * Zero means "no key" in both steps, so the result of one can go straight into the other. Nothing
 * here changes at run time, so no call order or lock is needed.
 */
#include "backends/linux/linux_key_codes.h"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

namespace pw {
namespace {

constexpr BYTE VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_SNAPSHOT = 0x2C, VK_LWIN = 0x5B,
               VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B,
               VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_NUMLOCK = 0x90,
               VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2,
               VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA,
               VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE,
               VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD,
               VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2;

// Several virtual keys may share one Linux key: VK_SHIFT and VK_LSHIFT both give KEY_LEFTSHIFT, so
// the mapping can't be inverted without choosing between them. The F keys are listed one by one
// because Linux doesn't number them in a single run: KEY_F10 is 68 but KEY_F11 is 87.
constexpr std::pair<BYTE, unsigned short> kVkKeys[] = {
    {VK_BACK, KEY_BACKSPACE},
    {VK_TAB, KEY_TAB},
    {VK_RETURN, KEY_ENTER},
    {VK_SHIFT, KEY_LEFTSHIFT},
    {VK_CONTROL, KEY_LEFTCTRL},
    {VK_MENU, KEY_LEFTALT},
    {VK_PAUSE, KEY_PAUSE},
    {VK_CAPITAL, KEY_CAPSLOCK},
    {VK_ESCAPE, KEY_ESC},
    {VK_SPACE, KEY_SPACE},
    {VK_PRIOR, KEY_PAGEUP},
    {VK_NEXT, KEY_PAGEDOWN},
    {VK_END, KEY_END},
    {VK_HOME, KEY_HOME},
    {VK_LEFT, KEY_LEFT},
    {VK_UP, KEY_UP},
    {VK_RIGHT, KEY_RIGHT},
    {VK_DOWN, KEY_DOWN},
    {VK_SNAPSHOT, KEY_SYSRQ},
    {VK_INSERT, KEY_INSERT},
    {VK_DELETE, KEY_DELETE},
    {'0', KEY_0},
    {'1', KEY_1},
    {'2', KEY_2},
    {'3', KEY_3},
    {'4', KEY_4},
    {'5', KEY_5},
    {'6', KEY_6},
    {'7', KEY_7},
    {'8', KEY_8},
    {'9', KEY_9},
    {'A', KEY_A},
    {'B', KEY_B},
    {'C', KEY_C},
    {'D', KEY_D},
    {'E', KEY_E},
    {'F', KEY_F},
    {'G', KEY_G},
    {'H', KEY_H},
    {'I', KEY_I},
    {'J', KEY_J},
    {'K', KEY_K},
    {'L', KEY_L},
    {'M', KEY_M},
    {'N', KEY_N},
    {'O', KEY_O},
    {'P', KEY_P},
    {'Q', KEY_Q},
    {'R', KEY_R},
    {'S', KEY_S},
    {'T', KEY_T},
    {'U', KEY_U},
    {'V', KEY_V},
    {'W', KEY_W},
    {'X', KEY_X},
    {'Y', KEY_Y},
    {'Z', KEY_Z},
    {VK_LWIN, KEY_LEFTMETA},
    {VK_RWIN, KEY_RIGHTMETA},
    {VK_APPS, KEY_COMPOSE},
    {VK_NUMPAD0 + 0, KEY_KP0},
    {VK_NUMPAD0 + 1, KEY_KP1},
    {VK_NUMPAD0 + 2, KEY_KP2},
    {VK_NUMPAD0 + 3, KEY_KP3},
    {VK_NUMPAD0 + 4, KEY_KP4},
    {VK_NUMPAD0 + 5, KEY_KP5},
    {VK_NUMPAD0 + 6, KEY_KP6},
    {VK_NUMPAD0 + 7, KEY_KP7},
    {VK_NUMPAD0 + 8, KEY_KP8},
    {VK_NUMPAD0 + 9, KEY_KP9},
    {VK_MULTIPLY, KEY_KPASTERISK},
    {VK_ADD, KEY_KPPLUS},
    {VK_SUBTRACT, KEY_KPMINUS},
    {VK_DECIMAL, KEY_KPDOT},
    {VK_DIVIDE, KEY_KPSLASH},
    {VK_F1 + 0, KEY_F1},
    {VK_F1 + 1, KEY_F2},
    {VK_F1 + 2, KEY_F3},
    {VK_F1 + 3, KEY_F4},
    {VK_F1 + 4, KEY_F5},
    {VK_F1 + 5, KEY_F6},
    {VK_F1 + 6, KEY_F7},
    {VK_F1 + 7, KEY_F8},
    {VK_F1 + 8, KEY_F9},
    {VK_F1 + 9, KEY_F10},
    {VK_F1 + 10, KEY_F11},
    {VK_F1 + 11, KEY_F12},
    {VK_NUMLOCK, KEY_NUMLOCK},
    {VK_SCROLL, KEY_SCROLLLOCK},
    {VK_LSHIFT, KEY_LEFTSHIFT},
    {VK_RSHIFT, KEY_RIGHTSHIFT},
    {VK_LCONTROL, KEY_LEFTCTRL},
    {VK_RCONTROL, KEY_RIGHTCTRL},
    {VK_LMENU, KEY_LEFTALT},
    {VK_RMENU, KEY_RIGHTALT},
    {VK_OEM_1, KEY_SEMICOLON},
    {VK_OEM_PLUS, KEY_EQUAL},
    {VK_OEM_COMMA, KEY_COMMA},
    {VK_OEM_MINUS, KEY_MINUS},
    {VK_OEM_PERIOD, KEY_DOT},
    {VK_OEM_2, KEY_SLASH},
    {VK_OEM_3, KEY_GRAVE},
    {VK_OEM_4, KEY_LEFTBRACE},
    {VK_OEM_5, KEY_BACKSLASH},
    {VK_OEM_6, KEY_RIGHTBRACE},
    {VK_OEM_7, KEY_APOSTROPHE},
    {VK_OEM_102, KEY_102ND},
};

constexpr std::array<unsigned short, 256> MakeKeyOfVk() {
  // The braces zero the whole array, which is what makes an unlisted virtual key read as 0.
  std::array<unsigned short, 256> table{};
  // A BYTE index can't leave the 256 entries. If a virtual key were listed twice, the later pair
  // would win.
  for (const auto& [vk, key] : kVkKeys) table[vk] = key;
  return table;
}

constexpr std::array<unsigned short, 256> kKeyOfVk = MakeKeyOfVk();

// Keys outside the main block, where set 1 and Linux part ways.
constexpr std::pair<unsigned short, BYTE> kSet1Extended[] = {
    {KEY_KPENTER, 0x1C},  {KEY_RIGHTCTRL, 0x1D}, {KEY_KPSLASH, 0x35}, {KEY_SYSRQ, 0x54},
    {KEY_RIGHTALT, 0x38}, {KEY_HOME, 0x47},      {KEY_UP, 0x48},      {KEY_PAGEUP, 0x49},
    {KEY_LEFT, 0x4B},     {KEY_RIGHT, 0x4D},     {KEY_END, 0x4F},     {KEY_DOWN, 0x50},
    {KEY_PAGEDOWN, 0x51}, {KEY_INSERT, 0x52},    {KEY_DELETE, 0x53},  {KEY_PAUSE, 0x45},
    {KEY_LEFTMETA, 0x5B}, {KEY_RIGHTMETA, 0x5C}, {KEY_COMPOSE, 0x5D},
};

}  // namespace

unsigned UsKeyOfVk(BYTE vk) {
  return kKeyOfVk[vk];
}

// KEY_A (30) comes back as 30, while KEY_HOME (102) lies past KEY_F12 (88) and is found in the
// list as 0x47, or 71.
UINT Set1ScanOfKey(unsigned key) {
  // Set 1 numbers the main block, the keypad and F11/F12 as Linux does; 84 and 85 are not
  // keys of a PC keyboard.
  if (key >= KEY_ESC && key <= KEY_F12 && key != 84 && key != KEY_ZENKAKUHANKAKU) return key;
  // Scan codes here repeat those of the main block: KEY_RIGHTCTRL gives 0x1D like KEY_LEFTCTRL,
  // and KEY_PAUSE gives 0x45 like KEY_NUMLOCK. The result alone doesn't identify the key.
  for (const auto& [linux_key, scan] : kSet1Extended)
    if (linux_key == key) return scan;
  // Key 0 also ends here, being below KEY_ESC and absent from the list.
  return 0;
}

bool IsCharacterVk(BYTE vk) {
  // The OEM tests rely on the codes running without gaps from 0xBA to 0xC0 and from 0xDB to 0xDE.
  // Letters match in upper case only: 'a' is 0x61, the code of a keypad digit, and gives false.
  return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') ||
         (vk >= VK_OEM_1 && vk <= VK_OEM_3) || (vk >= VK_OEM_4 && vk <= VK_OEM_7) ||
         vk == VK_OEM_102;
}

}  // namespace pw
