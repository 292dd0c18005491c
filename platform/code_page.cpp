#include "platform/code_page.h"

namespace pw {

namespace {

// 0x80..0x9F; below and above, the code page is Latin-1. Windows maps the five undefined
// bytes to the C1 control of the same number, so that every byte comes back as itself: the
// key window keeps a typed byte, and a caption keeps its bytes, whatever they are.
constexpr char16_t kUpper[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char32_t UnicodeOfAnsi(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kUpper[byte - 0x80];
  return byte;
}

std::optional<unsigned char> AnsiOfUnicode(char32_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<unsigned char>(ch);
  for (unsigned i = 0; i < 32; ++i)
    if (kUpper[i] == ch) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

bool IsUndefinedAnsi(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 && kUpper[byte - 0x80] == byte;
}

}  // namespace pw
