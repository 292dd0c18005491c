// The portable code's strings are Windows-1252 bytes (the ANSI code page of the system it is
// written against, platform/code_page.h); Qt speaks Unicode. These convert between the two.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace pw {

QString AnsiToQString(std::string_view ansi);
// Characters the code page lacks become '?', as WideCharToMultiByte makes them.
std::string QStringToAnsi(const QString& text);
// A message that may come from Linux (UTF-8, e.g. a path) or from the portable code (ANSI).
QString MessageToQString(std::string_view text);

}  // namespace pw
