// Windows-1252, the one table both Linux backends read: the key sender looks a byte up as a
// character, the key window turns a typed character back into a byte.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <optional>

namespace pw {
namespace {

using Byte = std::optional<unsigned char>;

TEST(CodePage, EveryUpperByteIsACharacterThatGivesTheByteBack) {
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t ch = UnicodeOfAnsi(static_cast<unsigned char>(byte));
    EXPECT_EQ(AnsiOfUnicode(ch), Byte(byte))
        << std::hex << byte << " gives U+" << static_cast<unsigned>(ch);
    if (byte >= 0xA0) {
      EXPECT_EQ(ch, char32_t{byte}) << "Latin-1 above 0x9F: " << std::hex << byte;
    }
  }
}

TEST(CodePage, EachCharacterWithAByteIsThatBytesOwn) {
  // Every character the table holds lies below U+2200 (the trade mark sign, U+2122, is the
  // highest): exactly 256 of them have a byte, each the byte that gives it.
  unsigned with_byte = 0;
  for (char32_t ch = 0; ch < 0x2200; ++ch) {
    const Byte byte = AnsiOfUnicode(ch);
    if (!byte) continue;
    ++with_byte;
    EXPECT_EQ(UnicodeOfAnsi(*byte), ch) << "U+" << std::hex << unsigned{ch};
  }
  EXPECT_EQ(with_byte, 256u);
}

TEST(CodePage, TheUpperBytesAreWindowsOwnAndTheUndefinedOnesTheirC1Controls) {
  struct Case {
    unsigned char byte;
    char32_t ch;
  };
  // What MultiByteToWideChar gives for code page 1252.
  for (const Case& c :
       {Case{0x80, U'\u20AC'}, Case{0x82, U'\u201A'}, Case{0x83, U'\u0192'}, Case{0x8A, U'\u0160'},
        Case{0x8C, U'\u0152'}, Case{0x8E, U'\u017D'}, Case{0x91, U'\u2018'}, Case{0x92, U'\u2019'},
        Case{0x96, U'\u2013'}, Case{0x99, U'\u2122'}, Case{0x9E, U'\u017E'}, Case{0x9F, U'\u0178'},
        Case{0x81, U'\u0081'}, Case{0x8D, U'\u008D'}, Case{0x8F, U'\u008F'}, Case{0x90, U'\u0090'},
        Case{0x9D, U'\u009D'}})
    EXPECT_EQ(UnicodeOfAnsi(c.byte), c.ch) << std::hex << unsigned{c.byte};
  for (unsigned byte = 0; byte <= 0xFF; ++byte) {
    const bool undefined =
        byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    EXPECT_EQ(IsUndefinedAnsi(static_cast<unsigned char>(byte)), undefined) << std::hex << byte;
  }
}

TEST(CodePage, CharactersTheCodePageLacksHaveNoByte) {
  // The C1 controls of the defined upper bytes among them: 0x80 is the euro sign, not U+0080.
  for (char32_t lacking : {U'\u0080', U'\u008A', U'\u009F', U'\u0100', U'\u03A9', U'\u20AD',
                           U'\u4E2D', U'\uFFFD', U'\U0001F600'})
    EXPECT_EQ(AnsiOfUnicode(lacking), std::nullopt) << "U+" << std::hex << unsigned{lacking};
}

}  // namespace
}  // namespace pw
