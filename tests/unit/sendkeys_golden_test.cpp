// The key sender's byte encoding against golden files: tests/golden/sendkeys/NAME.in holds a
// key string (and layout overrides), NAME.out the key transitions it must give.
//
// .in: whitespace-separated tokens; a number (decimal or 0x..) is one byte, 'c' is the byte
// of a character, "text" its bytes; "layout 'c' VALUE" makes VkKeyScanA answer VALUE for c on
// the US layout. '#' starts a comment to the end of the line.
// .out: one transition a line, "down|up VK SCAN", VK by name where it has one.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "backends/sim/sim_keyboard.h"
#include "components/KeyStrokes.h"
#include "tests/unit/golden.h"

namespace pw {
namespace {

class GoldenLayout final : public KeyLayout {
 public:
  SHORT VkKeyScan(BYTE ch) override { return FKeyboard.VkKeyScanA(static_cast<char>(ch)); }
  BYTE ScanCode(BYTE vk) override {
    return static_cast<BYTE>(FKeyboard.MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  }
  void Override(BYTE ch, SHORT value) { FKeyboard.SetVkKeyScan(ch, value); }

 private:
  SimKeyboard FKeyboard;
};

std::string VkName(BYTE vk) {
  switch (vk) {
    case VK_BACK:
      return "BACK";
    case VK_TAB:
      return "TAB";
    case VK_RETURN:
      return "RETURN";
    case VK_SHIFT:
      return "SHIFT";
    case VK_CONTROL:
      return "CONTROL";
    case VK_MENU:
      return "MENU";
    case VK_ESCAPE:
      return "ESCAPE";
    case VK_SPACE:
      return "SPACE";
    case VK_PRIOR:
      return "PRIOR";
    case VK_NEXT:
      return "NEXT";
    case VK_END:
      return "END";
    case VK_HOME:
      return "HOME";
    case VK_LEFT:
      return "LEFT";
    case VK_UP:
      return "UP";
    case VK_RIGHT:
      return "RIGHT";
    case VK_DOWN:
      return "DOWN";
    case VK_INSERT:
      return "INSERT";
    case VK_DELETE:
      return "DELETE";
    default:
      break;
  }
  char name[8];
  if (vk >= VK_F1 && vk <= VK_F12)
    std::snprintf(name, sizeof name, "F%d", vk - VK_F1 + 1);
  else if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
    std::snprintf(name, sizeof name, "%c", vk);
  else
    std::snprintf(name, sizeof name, "0x%02X", vk);
  return name;
}

// Reads one token of the notation; returns false at the end.
bool NextToken(std::istream& in, std::string& token) {
  token.clear();
  char c;
  while (in.get(c)) {
    if (c == '#') {
      std::string rest;
      std::getline(in, rest);
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      break;
    }
  }
  if (!in) return false;
  token.push_back(c);
  if (c == '\'') {  // 'c': exactly one character
    char ch = 0, close = 0;
    in.get(ch);
    in.get(close);
    token.push_back(ch);
    token.push_back(close);
    return true;
  }
  if (c == '"') {  // "text", up to the next quote
    while (in.get(c)) {
      token.push_back(c);
      if (c == '"') break;
    }
    return true;
  }
  while (in.get(c) && c != ' ' && c != '\t' && c != '\n' && c != '\r') token.push_back(c);
  return true;
}

// A byte-valued token: a number or 'c'.
int ByteOf(const std::string& token) {
  if (token.size() == 3 && token.front() == '\'' && token.back() == '\'')
    return static_cast<unsigned char>(token[1]);
  return static_cast<int>(std::stol(token, nullptr, 0));
}

std::string Encode(const std::string& notation) {
  GoldenLayout layout;
  std::string keys;
  std::istringstream in(notation);
  std::string token;
  while (NextToken(in, token)) {
    if (token == "layout") {
      std::string ch, value;
      if (!NextToken(in, ch) || !NextToken(in, value)) return "bad layout line\n";
      layout.Override(static_cast<BYTE>(ByteOf(ch)),
                      static_cast<SHORT>(std::stol(value, nullptr, 0)));
    } else if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
      keys += token.substr(1, token.size() - 2);
    } else {
      keys.push_back(static_cast<char>(ByteOf(token)));
    }
  }

  std::ostringstream out;
  bool modifierHeld = false;
  KeyStroke strokes[kMaxStrokesPerByte];
  for (const char ch : keys) {
    const std::size_t n = EncodeKeyByte(static_cast<BYTE>(ch), modifierHeld, layout, strokes);
    for (std::size_t i = 0; i < n; ++i)
      out << (strokes[i].dwFlags == KEYEVENTF_KEYUP ? "up " : "down ") << VkName(strokes[i].bVk)
          << ' ' << int(strokes[i].bScan) << '\n';
  }
  return out.str();
}

TEST(SendkeysGolden, EveryCaseGivesItsKeyTransitions) {
  golden::RunFolder(PADWISE_GOLDEN_DIR "/sendkeys", Encode);
}

}  // namespace
}  // namespace pw
