#include "backends/linux/linux_command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#ifndef PADWISE_VERSION
#error "PADWISE_VERSION must name the version"
#endif

namespace pw {
namespace {

namespace fs = std::filesystem;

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

// Characters a desktop entry's Exec key takes unquoted.
bool PlainExec(const std::string& path) {
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!plain) return false;
  }
  return !path.empty();
}

std::string ExecValue(const std::string& program) {
  if (PlainExec(program)) return program;
  // Quoted as the desktop entry format wants, then with the backslashes a string value
  // doubles.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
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
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.config/autostart/padwise.desktop";
  return {};
}

std::string AutostartEntry(const std::string& program) {
  return "[Desktop Entry]\n"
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
}

bool SetAutostart(bool on, const std::string& file, const std::string& program, std::string& error,
                  bool* changed) {
  if (changed != nullptr) *changed = false;
  if (file.empty()) {
    error = "padwise: there is no home directory (set HOME or XDG_CONFIG_HOME)";
    return false;
  }
  std::error_code code;
  if (!on) {
    const bool removed = fs::remove(file, code);
    if (code) {
      error = "padwise: cannot remove " + file + ": " + Reason(code);
      return false;
    }
    if (changed != nullptr) *changed = removed;
    return true;
  }
  const fs::path dir = fs::path(file).parent_path();
  fs::create_directories(dir, code);
  if (code) {
    error = "padwise: cannot create " + dir.string() + ": " + Reason(code);
    return false;
  }
  // Written beside it and renamed, so that a login never finds half an entry.
  const std::string temporary = file + ".new";
  {
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
      error = "padwise: cannot write " + file + ": " + std::strerror(errno);
      return false;
    }
    const std::string text = AutostartEntry(program);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const int saved = errno;
    if (std::fclose(out) != 0 || !written) {
      error = "padwise: cannot write " + file + ": " + std::strerror(written ? errno : saved);
      fs::remove(temporary, code);
      return false;
    }
  }
  fs::rename(temporary, file, code);
  if (code) {
    error = "padwise: cannot write " + file + ": " + Reason(code);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  if (changed != nullptr) *changed = true;
  return true;
}

CommandLineContext CommandLineContext::FromProcess() {
  CommandLineContext context;
  context.xdgConfigHome = std::getenv("XDG_CONFIG_HOME");
  context.home = std::getenv("HOME");
  std::error_code code;
  const fs::path self = fs::read_symlink("/proc/self/exe", code);
  context.program = code ? std::string("padwise") : self.string();
  return context;
}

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
  return 2;
}

std::optional<int> RunCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunCommandLine(args, CommandLineContext::FromProcess(), std::cout, std::cerr);
}

}  // namespace pw
