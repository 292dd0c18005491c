/*
 * Turns the text of a key table into sections of typed values and back again. Parsing cuts the
 * text into lines and gives each to a Parser, which remembers the current section and fills the
 * caller's vector, stopping at the first line it cannot take. Printing writes the same form, and
 * its quoting is the inverse of the parser's unquoting, so a change to one side needs the matching
 * change on the other. Names keep the spelling they first had but are matched with ASCII case
 * ignored.
 */
#include "backends/linux/linux_key_file_format.h"

#include <unordered_map>
#include <utility>

namespace pw {
namespace {

// Every line starts with #, so the parser skips the header. C++ halves the backslashes: four here
// are two in the file.
constexpr const char* kHeader =
    "# Padwise key table, written by Padwise. Each value is \"name\" = type \"data\", the type\n"
    "# string, expand-string or other; in quotes \\\\, \\\" and \\xHH stand for a backslash, a\n"
    "# quote and any byte that is not printable ASCII.\n";

// These words must stay the ones ValueLine compares with, or a printed file will not parse.
const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::String:
      return "string";
    case ValueType::ExpandString:
      return "expand-string";
    case ValueType::Other:
      break;
  }
  return "other";
}

// ASCII only and independent of the locale; bytes of UTF-8 sequences pass unchanged.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The form under which equal names meet in an index.
std::string Folded(std::string_view name) {
  // Folds with the same Lower as SameKeyName, so the index and a direct comparison agree on which
  // names are equal.
  std::string out(name);
  for (char& c : out) c = Lower(c);
  return out;
}

// The result never contains a line break: a newline becomes \x0A. ParseKeyFile relies on this, as
// it splits at newlines before it looks at quotes.
std::string Quoted(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : bytes) {
    // Unsigned, because a negative char would give a wrong index into kHex. Byte 0xE9 gives 14 and
    // 9, so \xE9.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b <= 0x7E) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  out += '"';
  return out;
}

// Takes both cases, though Quoted writes capitals only, since people may edit the file. -1 means
// no hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one quoted text at line[pos] (which is '"'); leaves pos after the closing quote.
bool Unquote(std::string_view line, std::size_t& pos, std::string& out, std::string& problem) {
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    // Raw bytes are taken as they are, even those Quoted would escape.
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash that ends the line has nothing to escape and is reported as an unclosed quote.
    if (++pos == line.size()) break;
    c = line[pos];
    if (c == '\\' || c == '"') {
      out += c;
    } else if (c == 'x' && pos + 2 < line.size() && HexDigit(line[pos + 1]) >= 0 &&
               HexDigit(line[pos + 2]) >= 0) {
      // \x41 gives 4 * 16 + 1 = 65, the letter A. The two digits are skipped here and the x by the
      // loop's own step.
      out += static_cast<char>(HexDigit(line[pos + 1]) * 16 + HexDigit(line[pos + 2]));
      pos += 2;
    } else {
      problem = "a backslash that is not \\\\, \\\" or \\x followed by two hex digits";
      return false;
    }
  }
  problem = "quotes that are not closed";
  return false;
}

void SkipBlanks(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

// The parse's state: indexes by folded name, so that each line costs its own length only.
class Parser {
 public:
  // The vector must be empty and outlive the parser: the indexes start empty and count positions
  // from its size.
  explicit Parser(std::vector<KeyFileSection>& sections) : FSections(sections) {}

  // One line; false with problem set when it is not a comment, a section or a value.
  bool Line(std::string_view line, std::string& problem) {
    // Lines are cut at \n, so a file with Windows line ends leaves one \r here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t pos = 0;
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] == '#') return true;
    if (line[pos] == '[') return SectionLine(line, pos, problem);
    if (line[pos] != '"') {
      problem = "text that is neither a [section], a \"value\" nor a # comment";
      return false;
    }
    // Without this check kNone would be used as an index in ValueLine.
    if (FCurrent == kNone) {
      problem = "a value before the first [section]";
      return false;
    }
    return ValueLine(line, pos, problem);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  bool SectionLine(std::string_view line, std::size_t pos, std::string& problem) {
    while (line.back() == ' ' || line.back() == '\t') line.remove_suffix(1);
    // The trimming above stops at the [ at the latest, so line is not empty here. A lone [ has
    // length 1 and is refused.
    if (line.size() - pos < 2 || line.back() != ']') {
      problem = "a [ that is not closed with ]";
      return false;
    }
    // The path is taken literally, without escapes: a backslash in it is a separator and stays
    // single.
    std::string name(line.substr(pos + 1, line.size() - pos - 2));
    // Without a backslash find gives npos and substr the whole name, so a bare root is a valid
    // section.
    const std::string_view root = std::string_view(name).substr(0, name.find('\\'));
    if (!SameKeyName(root, "HKEY_LOCAL_MACHINE") && !SameKeyName(root, "HKEY_CURRENT_USER")) {
      problem = "a section that is not under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER";
      return false;
    }
    // The size before the push is the position the new section will get. FSections and FValueIndex
    // must grow together, as FCurrent indexes both.
    auto [it, added] = FSectionIndex.try_emplace(Folded(name), FSections.size());
    if (added) {
      FSections.push_back(KeyFileSection{std::move(name), {}});
      FValueIndex.emplace_back();
    }
    FCurrent = it->second;
    return true;
  }

  // Nothing is stored until the whole line has passed, so a bad line leaves no half value behind.
  bool ValueLine(std::string_view line, std::size_t pos, std::string& problem) {
    KeyFileValue value;
    if (!Unquote(line, pos, value.name, problem)) return false;
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] != '=') {
      problem = "a value name without = after it";
      return false;
    }
    ++pos;
    SkipBlanks(line, pos);
    // The word ends at a blank or a quote, so string"x" needs no blank between. If neither
    // follows, the length is huge and substr cuts it at the end of the line.
    const std::string_view type = line.substr(pos, line.find_first_of(" \t\"", pos) - pos);
    if (type == "string") {
      value.value.type = ValueType::String;
    } else if (type == "expand-string") {
      value.value.type = ValueType::ExpandString;
    } else if (type == "other") {
      value.value.type = ValueType::Other;
    } else {
      // A missing type comes here too, as an empty word.
      problem = "the type \"" + std::string(type) + "\", not string, expand-string or other";
      return false;
    }
    pos += type.size();
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] != '"') {
      problem = "a value without its data in quotes";
      return false;
    }
    if (!Unquote(line, pos, value.value.data, problem)) return false;
    SkipBlanks(line, pos);
    // Only blanks may follow the data; a # comment after it is refused.
    if (pos != line.size()) {
      problem = "text after the closing quote";
      return false;
    }
    std::vector<KeyFileValue>& values = FSections[FCurrent].values;
    // With "KeySet" and later "keyset", one value remains: the first spelling and place with the
    // later data and type.
    auto [it, added] = FValueIndex[FCurrent].try_emplace(Folded(value.name), values.size());
    if (added)
      values.push_back(std::move(value));
    else
      values[it->second].value = std::move(value.value);  // a repeated name: the later line wins
    return true;
  }

  std::vector<KeyFileSection>& FSections;
  std::unordered_map<std::string, std::size_t> FSectionIndex;
  std::vector<std::unordered_map<std::string, std::size_t>> FValueIndex;  // one per section
  // A position and not a pointer, because adding a section may move the vector's elements.
  std::size_t FCurrent = kNone;
};

}  // namespace

// Allocates nothing, unlike comparing two folded copies.
bool SameKeyName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool ParseKeyFile(std::string_view text, std::vector<KeyFileSection>& sections, int& line,
                  std::string& problem) {
  sections.clear();
  Parser parser(sections);
  line = 0;
  // Editors on Windows may start the file with a UTF-8 byte order mark; it is no text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    ++line;
    const std::size_t end = text.find('\n');
    if (!parser.Line(text.substr(0, end), problem)) return false;
    // The last line may lack its newline. npos + 1 would wrap to 0 and remove nothing, so that
    // case takes the whole rest.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return true;
}

// Comments of a file read earlier are not in sections and so are not printed again. Paths go out
// without escapes, so the caller must keep line breaks out of them.
std::string PrintKeyFile(const std::vector<KeyFileSection>& sections) {
  std::string text = kHeader;
  for (const KeyFileSection& s : sections) {
    text += "\n[" + s.path + "]\n";
    for (const KeyFileValue& v : s.values)
      text += Quoted(v.name) + " = " + TypeName(v.value.type) + " " + Quoted(v.value.data) + "\n";
  }
  return text;
}

}  // namespace pw
