#include "backends/qt/qt_code_page.h"

#include <QList>

namespace pw {

namespace {

// 0x80..0x9F; the five bytes Windows leaves undefined map to the C1 control of the same
// number, as MultiByteToWideChar does, so that every byte survives a round trip.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t AnsiToUnicode(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
  return byte;
}

}  // namespace

QString AnsiToQString(std::string_view ansi) {
  QString out;
  out.reserve(static_cast<qsizetype>(ansi.size()));
  for (char c : ansi) out.append(QChar(AnsiToUnicode(static_cast<unsigned char>(c))));
  return out;
}

std::optional<unsigned char> UnicodeToAnsi(char32_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<unsigned char>(ch);
  for (int i = 0; i < 32; ++i)
    if (kHighControls[i] == ch) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

std::string QStringToAnsi(const QString& text) {
  std::string out;
  for (const char32_t ch : text.toUcs4()) out += static_cast<char>(UnicodeToAnsi(ch).value_or('?'));
  return out;
}

QString MessageToQString(std::string_view text) {
  bool plainAscii = true;
  for (char c : text) plainAscii = plainAscii && static_cast<unsigned char>(c) < 0x80;
  if (plainAscii) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  QString utf8 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Bytes that are not UTF-8 decode to U+FFFD; then the text was ANSI.
  if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
  return AnsiToQString(text);
}

}  // namespace pw
