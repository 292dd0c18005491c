#include "backends/linux/linux_command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "backends/linux/linux_file_replace.h"

#ifndef PADWISE_VERSION
#error "PADWISE_VERSION must name the version"
#endif

namespace pw {
namespace {

namespace fs = std::filesystem;

// The autostart paths named here repeat what AutostartFile builds, so the two have to change
// together.
constexpr const char* kUsage =
    "Usage: padwise [--autostart on|off | --version | --help]\n"
    "\n"
    "Lets an RMT-420 drum kit type assigned keys into the focused window. Without an\n"
    "option Padwise starts in the notification area; open its window from the icon.\n"
    "\n"
    "  --autostart on   start Padwise at login (writes\n"
    "                   $XDG_CONFIG_HOME/autostart/padwise.desktop, by default\n"
    "                   ~/.config/autostart/padwise.desktop)\n"
    "  --autostart off  no longer start it at login (removes that file)\n"
    "  --version        print the version and exit\n"
    "  --help           print this help and exit\n"
    "\n"
    "The key table is kept in $XDG_CONFIG_HOME/padwise/keys.conf\n"
    "(~/.config/padwise/keys.conf). See padwise(1).\n";

CommandLine Error(std::string message) {
  return {CommandLine::Action::Error, std::move(message)};
}

// Characters a desktop entry's Exec key takes unquoted: none of those reserved for quoting.
bool PlainExec(const std::string& path) {
  // A percent sign passes as plain because quoting would not help it: ExecValue doubles it in its
  // second pass either way.
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == '%';
    if (!plain) return false;
  }
  return !path.empty();
}

// The length of the UTF-8 character at text[at], or 0 where the bytes are not one.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values past the
  // Unicode range, so they get length 0 like a stray continuation byte.
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  // A character cut off by the end of the text fails here, before the loop below could read past
  // it.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = at + 1; i < at + length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  const unsigned char second = byte(at + 1);
  // The second byte alone settles these cases: E0 80 80 would be an overlong form, and ED A0 80
  // the surrogate U+D800.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

// path as a message can show it on one line.
std::string Shown(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t at = 0; at < path.size();) {
    const auto c = static_cast<unsigned char>(path[at]);
    const std::size_t length = Utf8Length(path, at);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      // Only the one offending byte is escaped, 0xFF as \xff, and the scan resumes at the next
      // byte, so valid text after it still shows as it is.
      shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
    } else {
      shown += path.substr(at, length);
      at += length;
      continue;
    }
    ++at;
  }
  return shown;
}

// A desktop entry is UTF-8 text, one line a key, whose strings hold no control characters:
// the reason a path cannot stand in one, or empty.
std::string Unwritable(const std::string& path) {
  for (std::size_t at = 0; at < path.size();) {
    const auto c = static_cast<unsigned char>(path[at]);
    if (c == '\n') return "a line break";
    if (c < 0x20 || c == 0x7F) return "a control character";
    const std::size_t length = Utf8Length(path, at);
    if (length == 0) return "bytes that are not UTF-8";
    // length is at least 1 here, so the loop moves on and ends exactly at the end of the path.
    at += length;
  }
  return {};
}

// GLib (GNOME's autostart, gio launch) and systemd's autostart generator look the first word
// of Exec up before "%%" becomes "%", so a path with a percent sign would name no program:
// env goes first, and every reader hands it the path whole. env takes a word with '=' for a
// variable, so a path with both has no entry that starts.
bool ThroughEnv(const std::string& program) {
  return program.find('%') != std::string::npos;
}

std::string ExecValue(const std::string& program) {
  std::string argument = program;
  if (!PlainExec(program)) {
    argument = "\"";
    for (char c : program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // Then a percent sign that is no field code, and the backslashes a string value doubles.
  std::string value;
  for (char c : argument) {
    if (c == '%' || c == '\\') value += c;
    value += c;
  }
  return ThroughEnv(program) ? "/usr/bin/env " + value : value;
}

std::string Reason(const std::error_code& code) {
  return code.message();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return {};
  const std::string& first = args[0];
  // A session manager restarts a Qt program at login with -session ID; Qt takes it.
  if (first == "-session" && args.size() == 2) return {};
  CommandLine line;
  // Counts the arguments the option consumed; whatever follows them is refused at the end, so
  // "--help x" is an error and not a help request.
  std::size_t used = 1;
  if (first == "--version" || first == "-V") {
    line.action = CommandLine::Action::Version;
  } else if (first == "--help" || first == "-h") {
    line.action = CommandLine::Action::Help;
  } else if (first == "--autostart" || first.starts_with("--autostart=")) {
    std::string value;
    if (first == "--autostart") {
      if (args.size() < 2) return Error("padwise: --autostart needs 'on' or 'off'");
      value = args[1];
      used = 2;
    } else {
      // "--autostart=" leaves value empty, which falls through to the error below.
      value = first.substr(std::strlen("--autostart="));
    }
    if (value == "on")
      line.action = CommandLine::Action::AutostartOn;
    else if (value == "off")
      line.action = CommandLine::Action::AutostartOff;
    else
      return Error("padwise: --autostart needs 'on' or 'off', not '" + value + "'");
  } else if (first.starts_with("-")) {
    return Error("padwise: unknown option '" + first + "' (see padwise --help)");
  } else {
    return Error("padwise: unexpected argument '" + first + "' (see padwise --help)");
  }
  if (args.size() > used)
    return Error("padwise: unexpected argument '" + args[used] + "' (see padwise --help)");
  return line;
}

std::string AutostartFile(const char* xdgConfigHome, const char* home) {
  // A relative XDG_CONFIG_HOME is invalid and to be ignored.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
    return std::string(xdgConfigHome) + "/autostart/padwise.desktop";
  // An empty HOME counts as unset; otherwise the entry would land in /.config at the root of the
  // file system.
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.config/autostart/padwise.desktop";
  // SetAutostart takes the empty path as the sign that there is no home directory and reports it.
  return {};
}

bool AutostartEntry(const std::string& program, std::string& entry, std::string& error) {
  if (const std::string why = Unwritable(program); !why.empty()) {
    error = "padwise: cannot start Padwise at login from " + Shown(program) + ": its path holds " +
            why +
            ", which an autostart entry cannot carry; move Padwise to a folder whose path has none";
    return false;
  }
  if (ThroughEnv(program) && program.find('=') != std::string::npos) {
    error = "padwise: cannot start Padwise at login from " + Shown(program) +
            ": its path holds both '%' and '=', which GNOME and other GLib desktops cannot start "
            "from an autostart entry; move Padwise to a folder whose path has no '%'";
    return false;
  }
  entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Padwise\n"
      "Comment=Lets an RMT-420 drum kit type assigned keys into the focused window\n"
      "Exec=" +
      ExecValue(program) +
      "\n"
      "Icon=padwise\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  return true;
}

bool SetAutostart(bool on, const std::string& file, const std::string& program, std::string& error,
                  bool* changed) {
  // Cleared first, so a caller that passes changed reads false after any failure.
  if (changed != nullptr) *changed = false;
  if (file.empty()) {
    error = "padwise: there is no home directory (set HOME or XDG_CONFIG_HOME)";
    return false;
  }
  std::error_code code;
  if (!on) {
    // Removing a file that does not exist returns false without setting code, so switching off
    // twice succeeds and only changed tells the two cases apart.
    const bool removed = fs::remove(file, code);
    if (code) {
      error = "padwise: cannot remove " + file + ": " + Reason(code);
      return false;
    }
    if (changed != nullptr) *changed = removed;
    return true;
  }
  std::string text;
  // The text is built before anything on disk is touched, so a refused program path creates no
  // folder and leaves an existing entry as it was.
  if (!AutostartEntry(program, text, error)) return false;
  const fs::path dir = fs::path(file).parent_path();
  // A folder that already exists is no error here.
  fs::create_directories(dir, code);
  if (code) {
    error = "padwise: cannot create " + dir.string() + ": " + Reason(code);
    return false;
  }
  // As the key file: a linked entry is written where the link leads, so the link stays, and
  // through a temporary file of its own, so that a login never finds half an entry and two
  // writers never share one.
  const std::string target = SaveTarget(file);
  RemoveStaleTemps(ParentOf(target), {BaseOf(target)});
  // The result is an error number, with 0 for success, which strerror turns into the message.
  if (const int failure = WriteAtomically(target, text); failure != 0) {
    error = "padwise: cannot write " + target + ": " + std::strerror(failure);
    return false;
  }
  // Set after every successful write, even if the entry held the same text before.
  if (changed != nullptr) *changed = true;
  return true;
}

CommandLineContext CommandLineContext::FromProcess() {
  CommandLineContext context;
  // getenv gives null for an unset variable, which AutostartFile accepts for both values.
  context.xdgConfigHome = std::getenv("XDG_CONFIG_HOME");
  context.home = std::getenv("HOME");
  std::error_code code;
  const fs::path self = fs::read_symlink("/proc/self/exe", code);
  // If the link cannot be read, the bare name goes into the entry, and the login session has to
  // find it on its PATH.
  context.program = code ? std::string("padwise") : self.string();
  return context;
}

// No value means the caller should start the program. Otherwise the result is the exit code: 0 for
// done, 1 when the autostart change failed, 2 for arguments that were not understood.
std::optional<int> RunCommandLine(const std::vector<std::string>& args,
                                  const CommandLineContext& context, std::ostream& out,
                                  std::ostream& err) {
  const CommandLine line = ParseCommandLine(args);
  switch (line.action) {
    case CommandLine::Action::Run:
      return std::nullopt;
    case CommandLine::Action::Version:
      out << "padwise " << PADWISE_VERSION << "\n";
      return 0;
    case CommandLine::Action::Help:
      out << kUsage;
      return 0;
    case CommandLine::Action::AutostartOn:
    case CommandLine::Action::AutostartOff: {
      const bool on = line.action == CommandLine::Action::AutostartOn;
      const std::string file = AutostartFile(context.xdgConfigHome, context.home);
      std::string error;
      bool changed = false;
      // context.program matters only when switching on; removal needs just the file path.
      if (!SetAutostart(on, file, context.program, error, &changed)) {
        err << error << "\n";
        return 1;
      }
      if (on)
        out << "Padwise starts at login: wrote " << file << "\n";
      else if (changed)
        out << "Padwise no longer starts at login: removed " << file << "\n";
      else
        out << "Padwise does not start at login: there is no " << file << "\n";
      return 0;
    }
    case CommandLine::Action::Error:
      err << line.error << "\n";
      return 2;
  }
  // Reached only if action holds a value outside the cases above, which then counts as a usage
  // error.
  return 2;
}

}  // namespace pw
