// The portable code's strings are Windows-1252 bytes (the ANSI code page of the system it is
// written against); Qt speaks Unicode. These convert between the two.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

QString AnsiToQString(std::string_view ansi);
// The Windows-1252 byte of one Unicode character; nothing when the code page lacks it.
std::optional<unsigned char> UnicodeToAnsi(char32_t ch);
// Characters the code page lacks become '?', as WideCharToMultiByte makes them.
std::string QStringToAnsi(const QString& text);
// A message that may come from Linux (UTF-8, e.g. a path) or from the portable code (ANSI).
QString MessageToQString(std::string_view text);

}  // namespace pw
