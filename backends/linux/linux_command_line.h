// The Linux program's command line: --version, --help and --autostart on|off, which do
// their work and end before the UI or the key file is touched. No Qt: tested on its own.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pw {

struct CommandLine {
  enum class Action { Run, Version, Help, AutostartOn, AutostartOff, Error };
  Action action = Action::Run;
  std::string error;  // one line, for Action::Error
};

// args without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The user's autostart entry: $XDG_CONFIG_HOME/autostart/padwise.desktop when that variable
// is an absolute path, else $HOME/.config/autostart/padwise.desktop; empty without either.
std::string AutostartFile(const char* xdgConfigHome, const char* home);

// The autostart entry that starts program (an absolute path) at login, through env when the
// path holds '%'; false with a one-line reason when the path cannot stand in one (a line
// break, a control character, bytes that are not UTF-8, both '%' and '=').
bool AutostartEntry(const std::string& program, std::string& entry, std::string& error);

// Writes (on) or removes (off) file; false with a one-line reason when that fails, and then
// nothing is written. Removing
// a file that is not there succeeds. changed: whether a file was written or removed.
bool SetAutostart(bool on, const std::string& file, const std::string& program, std::string& error,
                  bool* changed = nullptr);

struct CommandLineContext {
  const char* xdgConfigHome = nullptr;
  const char* home = nullptr;
  std::string program;  // the running program's absolute path
  // From the process's environment and /proc/self/exe.
  static CommandLineContext FromProcess();
};

// Carries out what the command line asks: the exit code when the program ends here (0 done,
// 1 failed, 2 a command line it does not understand), nullopt when it starts as usual.
std::optional<int> RunCommandLine(const std::vector<std::string>& args,
                                  const CommandLineContext& context, std::ostream& out,
                                  std::ostream& err);

}  // namespace pw
