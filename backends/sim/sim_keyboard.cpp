/*
 * Builds a US key layout at compile time as two 256-entry tables, character to key and key to scan
 * code, and answers lookups from a per-instance copy that a test can change entry by entry. The
 * constructor fills that copy through ResetLayout; the static Us functions read the constant
 * tables, so overrides do not reach them. Key events go to a list under a mutex, while layout
 * entries and call counters are relaxed atomics, so lookups take no lock.
 */
#include "backends/sim/sim_keyboard.h"

#include <ostream>

namespace pw {

namespace {

// vkKeyScan is indexed by character and holds the virtual key in its low byte, with 0x100 added
// for Shift or 0x200 for Ctrl. scanCode is indexed by virtual key, 0 where there is none.
struct Layout {
  std::array<SHORT, 256> vkKeyScan{};
  std::array<UINT, 256> scanCode{};
};

// Set-1 scan codes of the US keyboard, as MapVirtualKeyA(vk, MAPVK_VK_TO_VSC) gives them.
constexpr Layout MakeUsLayout() {
  Layout l;
  // Zero would read as virtual key 0 without Shift, so characters not assigned below, such as 128
  // to 255, must hold -1.
  for (SHORT& s : l.vkKeyScan) s = -1;

  constexpr char kLetters[] = "QWERTYUIOPASDFGHJKLZXCVBNM";
  constexpr UINT kLetterScan[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                  0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                  0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
  for (int i = 0; i < 26; ++i) {
    // A letter's virtual key is its capital's character code. For 'Q' (0x51, scan code 0x10), 'Q'
    // gives 0x151, 'q' gives 0x51 and control character 17 gives 0x251.
    const auto vk = static_cast<unsigned char>(kLetters[i]);
    l.scanCode[vk] = kLetterScan[i];
    l.vkKeyScan[vk] = static_cast<SHORT>(0x100 | vk);            // capital: Shift
    l.vkKeyScan[vk - 'A' + 'a'] = static_cast<SHORT>(vk);        // small: plain
    l.vkKeyScan[vk - 'A' + 1] = static_cast<SHORT>(0x200 | vk);  // Ctrl+letter
  }
  constexpr char kShiftedDigits[] = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d) {
    const int vk = '0' + d;
    // 0 sits after 9 on the row: 1 gives 0x02, 9 gives 0x0A, 0 gives 0x0B.
    l.scanCode[vk] = d == 0 ? 0x0B : static_cast<UINT>(0x01 + d);
    l.vkKeyScan[vk] = static_cast<SHORT>(vk);
    // The string is indexed by digit, so its order matters: entry 2 is '@', which becomes 0x132.
    l.vkKeyScan[static_cast<unsigned char>(kShiftedDigits[d])] = static_cast<SHORT>(0x100 | vk);
  }

  struct Oem {
    BYTE vk;
    UINT scan;
    char plain;
    char shifted;
  };
  constexpr Oem kOem[] = {{0xBA, 0x27, ';', ':'}, {0xBB, 0x0D, '=', '+'}, {0xBC, 0x33, ',', '<'},
                          {0xBD, 0x0C, '-', '_'}, {0xBE, 0x34, '.', '>'}, {0xBF, 0x35, '/', '?'},
                          {0xC0, 0x29, '`', '~'}, {0xDB, 0x1A, '[', '{'}, {0xDC, 0x2B, '\\', '|'},
                          {0xDD, 0x1B, ']', '}'}, {0xDE, 0x28, '\'', '"'}};
  for (const Oem& o : kOem) {
    l.scanCode[o.vk] = o.scan;
    l.vkKeyScan[static_cast<unsigned char>(o.plain)] = static_cast<SHORT>(o.vk);
    l.vkKeyScan[static_cast<unsigned char>(o.shifted)] = static_cast<SHORT>(0x100 | o.vk);
  }
  // Only a scan code: no character in this layout is typed with this key.
  l.scanCode[0xE2] = 0x56;  // VK_OEM_102

  // Must follow the letter loop, which has already stored Ctrl+H, Ctrl+I, Ctrl+M and Ctrl+J at 8,
  // 9, 13 and 10; these lines replace them with the keys' own entries.
  l.vkKeyScan[' '] = VK_SPACE;
  l.vkKeyScan['\b'] = VK_BACK;
  l.vkKeyScan['\t'] = VK_TAB;
  l.vkKeyScan['\r'] = VK_RETURN;
  l.vkKeyScan['\n'] = 0x200 | VK_RETURN;
  l.vkKeyScan[27] = 0x200 | 0xDB;  // Ctrl+[
  l.vkKeyScan[28] = 0x200 | 0xDC;
  l.vkKeyScan[29] = 0x200 | 0xDD;
  l.vkKeyScan[127] = 0x200 | VK_BACK;

  struct Scan {
    BYTE vk;
    UINT scan;
  };
  // Scan codes repeat, so the table cannot be inverted: VK_HOME and numpad 0x67 share 0x47, and
  // 0xA2 and 0xA3 share 0x1D.
  constexpr Scan kKeys[] = {
      {VK_BACK, 0x0E},    {VK_TAB, 0x0F},   {VK_RETURN, 0x1C}, {VK_SHIFT, 0x2A},
      {VK_CONTROL, 0x1D}, {VK_MENU, 0x38},  {0x13, 0x45},      {0x14, 0x3A},  // pause, caps lock
      {VK_ESCAPE, 0x01},  {VK_SPACE, 0x39}, {VK_PRIOR, 0x49},  {VK_NEXT, 0x51},
      {VK_END, 0x4F},     {VK_HOME, 0x47},  {VK_LEFT, 0x4B},   {VK_UP, 0x48},
      {VK_RIGHT, 0x4D},   {VK_DOWN, 0x50},  {0x2C, 0x54},      {VK_INSERT, 0x52},  // snapshot
      {VK_DELETE, 0x53},  {0x5B, 0x5B},     {0x5C, 0x5C},      {0x5D, 0x5D},       // windows, apps
      {0x60, 0x52},       {0x61, 0x4F},     {0x62, 0x50},      {0x63, 0x51},       // numpad
      {0x64, 0x4B},       {0x65, 0x4C},     {0x66, 0x4D},      {0x67, 0x47},
      {0x68, 0x48},       {0x69, 0x49},     {0x6A, 0x37},      {0x6B, 0x4E},
      {0x6D, 0x4A},       {0x6E, 0x53},     {0x6F, 0x35},      {0x90, 0x45},  // num lock
      {0x91, 0x46},       {0xA0, 0x2A},     {0xA1, 0x36},      {0xA2, 0x1D},  // scroll, sides
      {0xA3, 0x1D},       {0xA4, 0x38},     {0xA5, 0x38},
  };
  for (const Scan& k : kKeys) l.scanCode[k.vk] = k.scan;
  // A table because the codes are not one run: F10 is 0x44 but F11 is 0x57.
  constexpr UINT kFunctionScan[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                      0x41, 0x42, 0x43, 0x44, 0x57, 0x58};
  for (int f = 0; f < 12; ++f) l.scanCode[VK_F1 + f] = kFunctionScan[f];
  return l;
}

// Being constexpr, the tables are ready before any SimKeyboard is constructed, even a global one,
// and an index out of range above would not compile.
constexpr Layout kUs = MakeUsLayout();

}  // namespace

std::ostream& operator<<(std::ostream& os, const SimKeyEvent& e) {
  // BYTE is a character type and would print as a character, so both are widened to unsigned.
  return os << "{vk " << unsigned{e.bVk} << ", scan " << unsigned{e.bScan} << ", flags "
            << e.dwFlags << ", extra " << e.dwExtraInfo << "}";
}

SimKeyboard::SimKeyboard() {
  ResetLayout();
}

SHORT SimKeyboard::UsVkKeyScan(BYTE ch) {
  return kUs.vkKeyScan[ch];
}
UINT SimKeyboard::UsScanCode(BYTE vk) {
  return kUs.scanCode[vk];
}

void SimKeyboard::keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) {
  std::lock_guard<std::mutex> lock(FMutex);
  FEvents.push_back({bVk, bScan, dwFlags, dwExtraInfo});
}

SHORT SimKeyboard::VkKeyScanA(char ch) {
  FVkKeyScanCalls.fetch_add(1, std::memory_order_relaxed);
  // char may be signed: without the cast, 0xE9 would index at -23.
  return FVkKeyScan[static_cast<unsigned char>(ch)].load(std::memory_order_relaxed);
}

UINT SimKeyboard::MapVirtualKeyA(UINT uCode, UINT uMapType) {
  FMapCalls.fetch_add(1, std::memory_order_relaxed);
  // Refused calls are counted too. The range check keeps uCode inside the 256 entries; 0 is also
  // the answer for a key without a scan code.
  if (uMapType != MAPVK_VK_TO_VSC || uCode > 255) return 0;
  return FScanCode[uCode].load(std::memory_order_relaxed);
}

void SimKeyboard::SetVkKeyScan(BYTE ch, SHORT result) {
  FVkKeyScan[ch].store(result, std::memory_order_relaxed);
}

void SimKeyboard::SetScanCode(BYTE vk, UINT scan) {
  FScanCode[vk].store(scan, std::memory_order_relaxed);
}

// Entries are stored one by one, so a lookup running meanwhile can meet old and new ones mixed.
// Recorded events and call counts stay.
void SimKeyboard::ResetLayout() {
  for (std::size_t i = 0; i < 256; ++i) {
    FVkKeyScan[i].store(kUs.vkKeyScan[i], std::memory_order_relaxed);
    FScanCode[i].store(kUs.scanCode[i], std::memory_order_relaxed);
  }
}

std::vector<SimKeyEvent> SimKeyboard::Events() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEvents;
}

std::size_t SimKeyboard::EventCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FEvents.size();
}

void SimKeyboard::Clear() {
  std::lock_guard<std::mutex> lock(FMutex);
  FEvents.clear();
}

void SimKeyboard::Reserve(std::size_t events) {
  std::lock_guard<std::mutex> lock(FMutex);
  FEvents.reserve(events);
}

}  // namespace pw
