// The command line: what each form asks for, the autostart entry written and removed, and a
// folder the user may not write.
#include "backends/linux/linux_command_line.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pw {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/padwise-cmdline.XXXXXX";
    FDir = mkdtemp(name);
    fs::permissions(FDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::permissions(FDir / "config" / "autostart", fs::perms::owner_all, ignored);
    fs::remove_all(FDir, ignored);
  }
  const fs::path& Dir() const { return FDir; }

 private:
  fs::path FDir;
};

struct Ran {
  std::optional<int> code;
  std::string out;
  std::string err;
};

Ran Invoke(const std::vector<std::string>& args, const CommandLineContext& context) {
  std::ostringstream out, err;
  Ran ran;
  ran.code = RunCommandLine(args, context, out, err);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

TEST(CommandLineTest, EachFormAsksForItsAction) {
  const struct {
    std::vector<std::string> args;
    Action action;
    const char* errorNames;  // what the error line quotes
  } cases[] = {
      {{}, Action::Run, nullptr},
      {{"--version"}, Action::Version, nullptr},
      {{"-V"}, Action::Version, nullptr},
      {{"--help"}, Action::Help, nullptr},
      {{"-h"}, Action::Help, nullptr},
      {{"--autostart", "on"}, Action::AutostartOn, nullptr},
      {{"--autostart", "off"}, Action::AutostartOff, nullptr},
      {{"--autostart=on"}, Action::AutostartOn, nullptr},
      {{"--autostart=off"}, Action::AutostartOff, nullptr},
      {{"-session", "1234abcd"}, Action::Run, nullptr},
      {{"--autostart"}, Action::Error, "'on' or 'off'"},
      {{"--autostart", "yes"}, Action::Error, "'yes'"},
      {{"--autostart="}, Action::Error, "'on' or 'off'"},
      {{"--bogus"}, Action::Error, "'--bogus'"},
      {{"-x"}, Action::Error, "'-x'"},
      {{"--versions"}, Action::Error, "'--versions'"},
      {{"keys.conf"}, Action::Error, "'keys.conf'"},
      {{"--version", "--help"}, Action::Error, "'--help'"},
      {{"--autostart", "on", "now"}, Action::Error, "'now'"},
      {{"-session"}, Action::Error, "'-session'"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    if (c.errorNames != nullptr) {
      EXPECT_NE(line.error.find(c.errorNames), std::string::npos) << line.error;
      EXPECT_EQ(line.error.find('\n'), std::string::npos) << "one line: " << line.error;
      EXPECT_TRUE(line.error.starts_with("padwise: ")) << line.error;
    }
  }
}

TEST(CommandLineTest, VersionHelpAndErrorsPrintAndEnd) {
  const CommandLineContext context;  // no home: none of these needs one
  const Ran version = Invoke({"--version"}, context);
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("padwise ") + PADWISE_TEST_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  const Ran help = Invoke({"--help"}, context);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--autostart on"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  const Ran unknown = Invoke({"--frobnicate"}, context);
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;

  EXPECT_EQ(Invoke({}, context).code, std::nullopt);
}

TEST(CommandLineTest, AutostartFileFollowsXdgConfigHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* file;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/autostart/padwise.desktop"},
      {nullptr, "/home/u", "/home/u/.config/autostart/padwise.desktop"},
      {"", "/home/u", "/home/u/.config/autostart/padwise.desktop"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart/padwise.desktop"},
      {"/x/cfg", nullptr, "/x/cfg/autostart/padwise.desktop"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(AutostartFile(c.xdg, c.home), c.file);
  }
}

TEST(CommandLineTest, AutostartOnWritesTheEntryAndOffRemovesIt) {
  Scratch scratch;
  const std::string config = (scratch.Dir() / "config").string();
  CommandLineContext context;
  context.xdgConfigHome = config.c_str();
  context.home = "/nonexistent-home";
  context.program = "/usr/bin/padwise";
  const fs::path file = scratch.Dir() / "config" / "autostart" / "padwise.desktop";

  const Ran on = Invoke({"--autostart", "on"}, context);
  ASSERT_EQ(on.code, 0) << on.err;
  EXPECT_NE(on.out.find(file.string()), std::string::npos) << on.out;
  const std::string entry = Slurp(file);
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_NE(entry.find("\nExec=/usr/bin/padwise\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
  EXPECT_FALSE(fs::exists(file.string() + ".new"));

  // Once more: still one entry, no error.
  EXPECT_EQ(Invoke({"--autostart=on"}, context).code, 0);
  EXPECT_EQ(Slurp(file), entry);

  const Ran off = Invoke({"--autostart", "off"}, context);
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_NE(off.out.find("removed"), std::string::npos) << off.out;
  EXPECT_FALSE(fs::exists(file));

  const Ran again = Invoke({"--autostart", "off"}, context);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("there is no"), std::string::npos) << again.out;
}

TEST(CommandLineTest, AutostartWithoutAHomeIsAnError) {
  const Ran on = Invoke({"--autostart", "on"}, CommandLineContext{});
  EXPECT_EQ(on.code, 1);
  EXPECT_NE(on.err.find("home"), std::string::npos) << on.err;
}

TEST(CommandLineTest, ExecQuotesAProgramPathThatNeedsIt) {
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/opt/padwise-1.0/bin/padwise", "Exec=/opt/padwise-1.0/bin/padwise\n"},
      {"/home/a b/padwise", "Exec=\"/home/a b/padwise\"\n"},
      {"/home/$x/padwise", "Exec=\"/home/\\\\$x/padwise\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string entry = AutostartEntry(c.program);
    EXPECT_NE(entry.find(std::string("\n") + c.exec), std::string::npos) << entry;
  }
}

// Runs action in a child process as a user without rights on others' files (nobody when
// the test runs as root, who may write anywhere); returns its result and what it printed.
Ran AsUnprivileged(const std::vector<std::string>& args, const CommandLineContext& context) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(99);
    }
    const Ran ran = Invoke(args, context);
    const std::string text = ran.out + "\x1f" + ran.err;
    if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(98);
    _exit(ran.code.value_or(97));
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  Ran ran;
  if (WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  const auto split = text.find('\x1f');
  ran.out = text.substr(0, split);
  if (split != std::string::npos) ran.err = text.substr(split + 1);
  return ran;
}

TEST(CommandLineTest, AReadOnlyAutostartFolderIsAClearErrorAndExit1) {
  Scratch scratch;
  const fs::path dir = scratch.Dir() / "config" / "autostart";
  fs::create_directories(dir);
  fs::permissions(scratch.Dir() / "config",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string config = (scratch.Dir() / "config").string();
  CommandLineContext context;
  context.xdgConfigHome = config.c_str();
  context.program = "/usr/bin/padwise";
  const fs::path file = dir / "padwise.desktop";

  // Owned by another user, or read-only: the autostart folder cannot take the entry.
  std::ofstream(file) << AutostartEntry("/usr/bin/padwise");
  const std::string before = Slurp(file);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                           fs::perms::others_exec);

  const Ran on = AsUnprivileged({"--autostart", "on"}, context);
  EXPECT_EQ(on.code, 1) << on.out << on.err;
  EXPECT_NE(on.err.find(file.string()), std::string::npos) << on.err;
  EXPECT_NE(on.err.find("Permission denied"), std::string::npos) << on.err;
  EXPECT_EQ(std::count(on.err.begin(), on.err.end(), '\n'), 1) << on.err;
  EXPECT_EQ(on.out, "");

  const Ran off = AsUnprivileged({"--autostart", "off"}, context);
  EXPECT_EQ(off.code, 1) << off.out << off.err;
  EXPECT_NE(off.err.find("cannot remove " + file.string()), std::string::npos) << off.err;
  EXPECT_NE(off.err.find("Permission denied"), std::string::npos) << off.err;

  EXPECT_EQ(Slurp(file), before) << "a failed command changes nothing";
  EXPECT_FALSE(fs::exists(file.string() + ".new"));
}

}  // namespace
}  // namespace pw
