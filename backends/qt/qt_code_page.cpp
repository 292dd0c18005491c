/*
 * Maps text through the code page one character at a time, and tells by its bytes whether a
 * message is UTF-8 or ANSI.
 */
#include "backends/qt/qt_code_page.h"

#include <QList>

#include "platform/code_page.h"

namespace pw {

QString AnsiToQString(std::string_view ansi) {
  QString out;
  out.reserve(static_cast<qsizetype>(ansi.size()));
  for (char c : ansi)
    out.append(QChar(static_cast<char16_t>(UnicodeOfAnsi(static_cast<unsigned char>(c)))));
  return out;
}

std::string QStringToAnsi(const QString& text) {
  std::string out;
  // UCS-4 joins surrogate pairs, so an emoji becomes one '?', not two.
  for (const char32_t ch : text.toUcs4()) out += static_cast<char>(AnsiOfUnicode(ch).value_or('?'));
  return out;
}

QString MessageToQString(std::string_view text) {
  bool plainAscii = true;
  // Without the cast, a signed char of 0x80 or more would be negative and pass as ASCII.
  for (char c : text) plainAscii = plainAscii && static_cast<unsigned char>(c) < 0x80;
  if (plainAscii) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  QString utf8 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Bytes that are not UTF-8 decode to U+FFFD; then the text was ANSI.
  if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
  return AnsiToQString(text);
}

}  // namespace pw
