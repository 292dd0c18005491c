// Windows-1252, the ANSI code page the portable code's strings are written in: its bytes as
// Unicode characters and back, for the backends whose system speaks Unicode.
#pragma once

#include <optional>

namespace pw {

// The character of a byte, as MultiByteToWideChar gives it for code page 1252; the five
// bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the C1 control
// of the same number.
char32_t UnicodeOfAnsi(unsigned char byte);

// The byte of a character; nothing when the code page lacks it.
std::optional<unsigned char> AnsiOfUnicode(char32_t ch);

// One of the five bytes that stand for no character, only for their C1 control.
bool IsUndefinedAnsi(unsigned char byte);

}  // namespace pw
