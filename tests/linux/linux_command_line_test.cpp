// The command line: what each form asks for, the autostart entry written and removed, its
// Exec line as a launcher reads it, links where the entry or a temporary file goes, two
// writers at once, and a folder the user may not write.
#include "backends/linux/linux_command_line.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "tests/lib/test_support.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Readable by others, as a home's folders are.
class Scratch : public test::Scratch {
 public:
  // Mode 0755 lets the child that AsUnprivileged turns into another user reach the folders below.
  Scratch() : test::Scratch("padwise-cmdline", For::OtherUsersToo) {
    fs::permissions(Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
};

// The code is empty when the command line leaves the program to carry on, and also when
// AsUnprivileged could not get an exit code from its child.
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
  // Some rows guard against loose matching: "--versions" must not pass as "--version", a second
  // option is refused even when valid alone, and "-session" is accepted with an id but not without
  // one.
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
    // An error must quote the offending word, or the values expected when one is missing, and fit
    // on one line with the program's name in front.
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
  // A usage error ends with 2, while an autostart command that fails ends with 1.
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;

  // No code means there was nothing to print and the program should go on to run.
  EXPECT_EQ(Invoke({}, context).code, std::nullopt);
}

// An empty or relative XDG_CONFIG_HOME counts as unset and falls back to .config in the home. With
// neither to go by, the result is an empty path.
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
  // The folder is not created here, so the command has to make both it and autostart itself. The
  // home does not exist either, so an entry written there by mistake would show up as a failure.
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
  // Comparing the whole text shows the second run replaced the entry with the same content and
  // appended nothing.
  EXPECT_EQ(Slurp(file), entry);

  const Ran off = Invoke({"--autostart", "off"}, context);
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_NE(off.out.find("removed"), std::string::npos) << off.out;
  EXPECT_FALSE(fs::exists(file));

  // Turning off what is already off succeeds too, with a different message.
  const Ran again = Invoke({"--autostart", "off"}, context);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("there is no"), std::string::npos) << again.out;
}

TEST(CommandLineTest, AutostartWithoutAHomeIsAnError) {
  // The default context has neither a config folder nor a home, so there is no path to write to.
  const Ran on = Invoke({"--autostart", "on"}, CommandLineContext{});
  EXPECT_EQ(on.code, 1);
  EXPECT_NE(on.err.find("home"), std::string::npos) << on.err;
}

// The names in dir.
std::set<std::string> Names(const fs::path& dir) {
  // Tests compare the whole listing against the names they expect, so a leftover temporary file
  // fails them whatever it is called.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Reads an Exec value as a launcher does: the string escapes first, then the quoting and the
// field codes; a field code comes out as "<%c>".
std::vector<std::string> LauncherArguments(const std::string& value) {
  // Two passes, because the entry is escaped twice. The value "/home/\\$x/padwise" becomes
  // "/home/\$x/padwise" in the first pass, and the second drops the quotes and the remaining
  // backslash to give /home/$x/padwise.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    const char next = value[++i];
    // Any other character stands for itself, which is how a doubled backslash becomes one.
    unescaped += next == 's'   ? ' '
                 : next == 'n' ? '\n'
                 : next == 't' ? '\t'
                 : next == 'r' ? '\r'
                               : next;
  }
  std::vector<std::string> arguments;
  std::string argument;
  bool quoted = false;
  // Tells an empty quoted argument from no argument at all: "" yields one empty string, while a
  // run of spaces yields nothing.
  bool any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    // Checked before the quoting, so it applies inside quotes as well. A percent sign the writer
    // forgot to double comes out as "<%f>" and breaks the comparison with the real path.
    if (c == '%' && i + 1 < unescaped.size()) {
      const char code = unescaped[++i];
      argument += code == '%' ? std::string("%") : std::string("<%") + code + ">";
      any = true;
    } else if (quoted && c == '\\' && i + 1 < unescaped.size() &&
               std::string_view("\"`$\\").find(unescaped[i + 1]) != std::string_view::npos) {
      // Within quotes a backslash escapes just the double quote, backquote, dollar sign and
      // backslash; before other characters it falls through and is kept.
      argument += unescaped[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) arguments.push_back(argument);
      argument.clear();
      any = false;
    } else {
      argument += c;
      any = true;
    }
  }
  // The last argument has no space after it to push it.
  if (any) arguments.push_back(argument);
  return arguments;
}

// GLib (GNOME's autostart, gio launch) and systemd's autostart generator look the first
// word of Exec up as it stands, before "%%" becomes "%": a path with a percent sign goes
// after env, where every reader of the entry takes it as one argument.
TEST(CommandLineTest, ExecQuotesAndEscapesTheProgramPath) {
  // The exec column shows both layers of escaping. One backslash in a path is doubled for the
  // quoting and doubled again as a string escape, giving four; a dollar sign gains one backslash,
  // which is then doubled to two.
  const struct {
    const char* program;
    const char* exec;  // as the entry holds it
    bool throughEnv;
  } cases[] = {
      {"/opt/padwise-1.0/bin/padwise", "/opt/padwise-1.0/bin/padwise", false},
      {"/home/a b/padwise", R"("/home/a b/padwise")", false},
      {"/home/$x/padwise", R"("/home/\\$x/padwise")", false},
      {"/opt/100%/padwise", "/usr/bin/env /opt/100%%/padwise", true},
      {"/opt/%f/padwise", "/usr/bin/env /opt/%%f/padwise", true},
      {"/home/a b/50%/padwise", R"(/usr/bin/env "/home/a b/50%%/padwise")", true},
      {"/home/a\\b/padwise", R"("/home/a\\\\b/padwise")", false},
      {"/home/say \"hi\"/padwise", R"("/home/say \\"hi\\"/padwise")", false},
      {"/home/`id`/padwise", R"("/home/\\`id\\`/padwise")", false},
      {"/home/it's/padwise", R"("/home/it's/padwise")", false},
      {"/home/~me/a;b|c&d/padwise", R"("/home/~me/a;b|c&d/padwise")", false},
      {"/home/<x>*?#(1)/padwise", R"("/home/<x>*?#(1)/padwise")", false},
      {"/home/zo\xc3\xab/padwise", "\"/home/zo\xc3\xab/padwise\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Scratch scratch;
    const fs::path file = scratch.Dir() / "autostart" / "padwise.desktop";
    std::string error;
    ASSERT_TRUE(SetAutostart(true, file.string(), c.program, error)) << error;
    const std::string entry = Slurp(file);
    // The line breaks on both sides make this match the whole line, so nothing extra can trail the
    // path.
    EXPECT_NE(entry.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << entry;
    // The value runs from just after "Exec=" to the end of that line.
    const auto start = entry.find("\nExec=") + std::strlen("\nExec=");
    const std::string value = entry.substr(start, entry.find('\n', start) - start);
    const std::vector<std::string> expected =
        c.throughEnv ? std::vector<std::string>{"/usr/bin/env", c.program}
                     : std::vector<std::string>{c.program};
    // The text check above pins the exact spelling; this one checks that the spelling reads back
    // as the original path, in one argument.
    EXPECT_EQ(LauncherArguments(value), expected) << value;
  }
}

// Runs gio launch on entry; its exit code, or -1 when it could not run.
int GioLaunch(const fs::path& entry) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Only standard output is silenced, so gio's own complaints still reach the test log.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execl("/usr/bin/gio", "gio", "launch", entry.c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit keeps the forked copy from running the test program's exit
    // handlers or flushing its buffers a second time.
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// GLib's own reader of desktop entries starts the program the entry names, from folders
// whose paths need quoting, escaping or a percent sign.
TEST(CommandLineTest, GLibStartsTheProgramTheEntryNames) {
  if (access("/usr/bin/gio", X_OK) != 0)
    GTEST_SKIP() << "no gio (libglib2.0-bin; scripts/install-deps.sh test installs it)";
  const char* folders[] = {
      "plain", "a b", "100%", "a b/50%", "%f", "$x", "it's", "say \"hi\"", "a\\b", "`id`",
  };
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    Scratch scratch;
    const fs::path dir = scratch.Dir() / folder;
    fs::create_directories(dir);
    const fs::path program = dir / "padwise";
    // The marker lies outside the folder with the awkward name, so its path needs no escaping
    // inside the script's single quotes.
    const fs::path marker = scratch.Dir() / "started";
    // Says how it was started, whole or not at all.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$0.tmp\" && mv \"$0.tmp\" '"
                           << marker.string() << "'\n";
    // Without the execute permission the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    const fs::path file = scratch.Dir() / "autostart" / "padwise.desktop";
    std::string error;
    ASSERT_TRUE(SetAutostart(true, file.string(), program.string(), error)) << error;

    ASSERT_EQ(GioLaunch(file), 0) << "gio refused the entry:\n" << Slurp(file);
    // The program may still be running after gio has returned, so the marker is polled for. It
    // arrives by a rename, so once it exists its content is complete.
    EXPECT_TRUE(test::WaitUntil([&] { return fs::exists(marker); }, std::chrono::seconds(10)))
        << "the program did not start";
    // The script records its own $0, so this fails if quoting or escaping changed any part of the
    // path on the way.
    EXPECT_EQ(Slurp(marker), program.string());
  }
}

TEST(CommandLineTest, AProgramPathAnEntryCannotCarryIsRefusedAndNothingWritten) {
  // The length 9 keeps the NUL and the letter after it, which a plain literal would cut off. Among
  // the byte sequences that are not UTF-8 are an overlong slash (c0 af) and a surrogate (ed a0
  // 80). A path with '%' has to go after env, and env would take one containing '=' as a variable
  // to set, so the two together are refused.
  const struct {
    std::string program;
    const char* why;
    const char* shown;  // how the message shows the path
  } cases[] = {
      {"/home/a\nb/padwise", "a line break", "/home/a\\nb/padwise"},
      {"/home/a\n", "a line break", "/home/a\\n"},
      {"/home/a\tb/padwise", "a control character", "/home/a\\tb/padwise"},
      {"/home/a\rb/padwise", "a control character", "/home/a\\x0db/padwise"},
      {std::string("/home/a\0b", 9), "a control character", "/home/a\\x00b"},
      {"/home/a\x7f/padwise", "a control character", "/home/a\\x7f/padwise"},
      {"/home/caf\xe9/padwise", "not UTF-8", "/home/caf\\xe9/padwise"},
      {"/home/a\xc3", "not UTF-8", "/home/a\\xc3"},
      {"/home/\xc0\xaf/padwise", "not UTF-8", "/home/\\xc0\\xaf/padwise"},
      {"/home/\xed\xa0\x80/padwise", "not UTF-8", "/home/\\xed\\xa0\\x80/padwise"},
      {"/opt/a=b%/padwise", "both '%' and '='", "/opt/a=b%/padwise"},
      {"/opt/100%/x=y/padwise", "both '%' and '='", "/opt/100%/x=y/padwise"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Refusal is tried both ways: with nothing there it must create nothing, and over an entry it
    // must leave the old one intact.
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "over an entry" : "no entry yet");
      Scratch scratch;
      const std::string config = (scratch.Dir() / "config").string();
      CommandLineContext context;
      context.xdgConfigHome = config.c_str();
      context.program = "/usr/bin/padwise";
      const fs::path dir = scratch.Dir() / "config" / "autostart";
      const fs::path file = dir / "padwise.desktop";
      if (existing) {
        // A valid program path writes the entry first; the refused path replaces it in the same
        // context afterwards.
        ASSERT_EQ(Invoke({"--autostart", "on"}, context).code, 0);
      }
      const std::string before = existing ? Slurp(file) : "";

      context.program = c.program;
      const Ran on = Invoke({"--autostart", "on"}, context);
      EXPECT_EQ(on.code, 1) << on.out;
      EXPECT_EQ(on.out, "");
      EXPECT_TRUE(on.err.starts_with("padwise: cannot start Padwise at login from " +
                                     std::string(c.shown) + ": "))
          << on.err;
      EXPECT_NE(on.err.find(c.why), std::string::npos) << on.err;
      EXPECT_EQ(std::count(on.err.begin(), on.err.end(), '\n'), 1) << "one line: " << on.err;
      // A full stop followed by a space would mean a second sentence.
      EXPECT_EQ(on.err.find(". "), std::string::npos) << "one sentence: " << on.err;
      if (existing) {
        EXPECT_EQ(Slurp(file), before);
        EXPECT_EQ(Names(dir), std::set<std::string>{"padwise.desktop"});
      } else {
        EXPECT_FALSE(fs::exists(dir)) << "nothing is made for an entry that is not written";
      }
    }
  }
}

TEST(CommandLineTest, AutostartOnWritesThroughALinkedEntry) {
  // A leading '@' stands for the scratch folder, whose path is not known until the test runs. The
  // last row's link is dangling, so the entry has to be created at its target.
  const struct {
    const char* name;
    std::vector<std::string> links;  // the first is made at padwise.desktop, each leads on
    bool targetExists;
  } cases[] = {
      {"relative", {"../../dotfiles/padwise.desktop"}, true},
      {"absolute", {"@/dotfiles/padwise.desktop"}, true},
      {"two links", {"../../chain", "dotfiles/padwise.desktop"}, true},
      {"leading nowhere yet", {"../../dotfiles/padwise.desktop"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const std::string root = scratch.Dir().string();
    const std::string config = root + "/config";
    const fs::path dir = config + "/autostart";
    const fs::path file = dir / "padwise.desktop";
    const fs::path target = root + "/dotfiles/padwise.desktop";
    fs::create_directories(dir);
    fs::create_directories(target.parent_path());
    if (c.targetExists) std::ofstream(target) << "[Desktop Entry]\nExec=/old/padwise\n";
    // Holds the path where the next link is made. For "two links", padwise.desktop leads to
    // ../../chain, so the next link is made at chain in the scratch folder and leads from there to
    // dotfiles/padwise.desktop.
    std::string at = file.string();
    for (std::string link : c.links) {
      if (link[0] == '@') link = root + link.substr(1);
      ASSERT_EQ(symlink(link.c_str(), at.c_str()), 0) << std::strerror(errno);
      at = root + "/" + fs::path(link).filename().string();
    }
    CommandLineContext context;
    context.xdgConfigHome = config.c_str();
    context.program = "/usr/bin/padwise";

    const Ran on = Invoke({"--autostart", "on"}, context);
    ASSERT_EQ(on.code, 0) << on.err;
    // Renaming a new file over the entry's path would have replaced the link itself, so the link
    // and its target are checked separately.
    EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced";
    const std::string entry = Slurp(target);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    EXPECT_NE(entry.find("\nExec=/usr/bin/padwise\n"), std::string::npos) << entry;
    // Both folders are listed, since a temporary file could be left beside the link or beside the
    // target.
    EXPECT_EQ(Names(dir), std::set<std::string>{"padwise.desktop"});
    EXPECT_EQ(Names(target.parent_path()), std::set<std::string>{"padwise.desktop"})
        << "a temporary file was left";
  }
}

TEST(CommandLineTest, AutostartOnFollowsNoLinkLeftWhereATemporaryFileWent) {
  Scratch scratch;
  const std::string config = (scratch.Dir() / "config").string();
  const fs::path dir = scratch.Dir() / "config" / "autostart";
  fs::create_directories(dir);
  const fs::path victim = scratch.Dir() / "victim";
  std::ofstream(victim) << "someone else's\n";
  // Where earlier versions and this one put their temporary files; beside them a stale one.
  const std::string links[] = {"padwise.desktop.new", ".padwise.desktop.padwise-a1B2c3"};
  for (const std::string& link : links) fs::create_symlink(victim, dir / link);
  // A regular file cut off in the middle of its Exec line, as an interrupted writer would leave
  // it. It is named in the same pattern as the second link, yet it must be removed while the link
  // stays.
  std::ofstream(dir / ".padwise.desktop.padwise-Zz9Zz9") << "[Desktop Entry]\nExec=/ha";
  CommandLineContext context;
  context.xdgConfigHome = config.c_str();
  context.program = "/usr/bin/padwise";

  const Ran on = Invoke({"--autostart", "on"}, context);
  ASSERT_EQ(on.code, 0) << on.err;
  // Writing through either link would have changed this file.
  EXPECT_EQ(Slurp(victim), "someone else's\n");
  for (const std::string& link : links) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
  const fs::path file = dir / "padwise.desktop";
  // symlink_status does not follow links, so this fails if the entry itself has become one.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_NE(Slurp(file).find("\nExec=/usr/bin/padwise\n"), std::string::npos) << Slurp(file);
  EXPECT_EQ(Names(dir), (std::set<std::string>{"padwise.desktop", links[0], links[1]}))
      << "the stale temporary file goes, the links stay";
}

TEST(CommandLineTest, TwoAutostartOnAtOnceBothSucceedWithOneWholeEntry) {
  Scratch scratch;
  const std::string config = (scratch.Dir() / "config").string();
  const fs::path dir = scratch.Dir() / "config" / "autostart";
  const fs::path file = dir / "padwise.desktop";
  CommandLineContext contexts[2];
  std::string entries[2];
  const char* programs[2] = {"/usr/bin/padwise", "/opt/padwise 2/bin/padwise"};
  for (int i = 0; i < 2; ++i) {
    contexts[i].xdgConfigHome = config.c_str();
    contexts[i].program = programs[i];
    // Each program's entry is first written alone, which gives the two whole texts that a result
    // of the race may equal.
    ASSERT_EQ(Invoke({"--autostart", "on"}, contexts[i]).code, 0);
    entries[i] = Slurp(file);
  }
  // With equal texts, the comparison after the race could not tell a mixture from a whole entry.
  ASSERT_NE(entries[0], entries[1]);

  // A race may go well by chance, so it is run many times.
  for (int pair = 0; pair < 50; ++pair) {
    SCOPED_TRACE(pair);
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        // A read reports the end of the pipe once no process holds its write end. Each child
        // therefore closes its inherited copy, and neither can start before the parent has forked
        // both and closed its own.
        close(go[1]);
        char byte;
        if (read(go[0], &byte, 1) != 0) _exit(96);  // both start when the pipe closes
        // 97 stands for a missing exit code, so it cannot pass for success.
        _exit(Invoke({"--autostart", "on"}, contexts[i]).code.value_or(97));
      }
    }
    close(go[0]);
    close(go[1]);
    // Both writers must have ended before the entry and the folder are looked at.
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "writer " << i << " ended with " << status;
    }
    const std::string entry = Slurp(file);
    EXPECT_TRUE(entry == entries[0] || entry == entries[1]) << entry;
    EXPECT_EQ(Names(dir), std::set<std::string>{"padwise.desktop"});
    // Stops at the first bad round, so the log is not filled with repeats.
    if (HasFailure()) break;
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
      // Groups are dropped before the user id, because a process that has given up root may no
      // longer change them.
      if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(99);
    }
    const Ran ran = Invoke(args, context);
    // The unit separator marks where standard output ends, so that one pipe can carry both texts.
    const std::string text = ran.out + "\x1f" + ran.err;
    if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(98);
    // 97, 98 and 99 mark trouble in the child itself, apart from the 0, 1 and 2 that these tests
    // expect of commands.
    _exit(ran.code.value_or(97));
  }
  // While the parent held this end open, its read loop below would not see the end of the pipe.
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would otherwise not
  // exit.
  waitpid(child, &status, 0);
  Ran ran;
  if (WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  const auto split = text.find('\x1f');
  // Without a separator, as when the child gave up early, whatever arrived counts as standard
  // output.
  ran.out = text.substr(0, split);
  if (split != std::string::npos) ran.err = text.substr(split + 1);
  return ran;
}

TEST(CommandLineTest, AReadOnlyAutostartFolderIsAClearErrorAndExit1) {
  Scratch scratch;
  const fs::path dir = scratch.Dir() / "config" / "autostart";
  fs::create_directories(dir);
  // The group gets no rights, while others may read and enter, which is how the unprivileged child
  // gets to the autostart folder.
  fs::permissions(scratch.Dir() / "config",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string config = (scratch.Dir() / "config").string();
  CommandLineContext context;
  context.xdgConfigHome = config.c_str();
  context.program = "/usr/bin/padwise";
  const fs::path file = dir / "padwise.desktop";

  // Owned by another user, or read-only: the autostart folder cannot take the entry.
  ASSERT_EQ(Invoke({"--autostart", "on"}, context).code, 0);
  // The entry was written while the folder still allowed it, so that "off" has something to remove
  // and the failed commands have something to leave alone.
  const std::string before = Slurp(file);
  // Write permission is gone for the owner as well, so the test holds for an ordinary user who
  // owns the folder and for the child of a root run.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                           fs::perms::others_exec);

  const Ran on = AsUnprivileged({"--autostart", "on"}, context);
  EXPECT_EQ(on.code, 1) << on.out << on.err;
  EXPECT_NE(on.err.find(file.string()), std::string::npos) << on.err;
  EXPECT_NE(on.err.find("Permission denied"), std::string::npos) << on.err;
  EXPECT_EQ(std::count(on.err.begin(), on.err.end(), '\n'), 1) << on.err;
  EXPECT_EQ(on.out, "");

  // Removing a file needs write permission on its folder, so "off" must fail here too and not
  // report that there is no entry.
  const Ran off = AsUnprivileged({"--autostart", "off"}, context);
  EXPECT_EQ(off.code, 1) << off.out << off.err;
  EXPECT_NE(off.err.find("cannot remove " + file.string()), std::string::npos) << off.err;
  EXPECT_NE(off.err.find("Permission denied"), std::string::npos) << off.err;

  EXPECT_EQ(Slurp(file), before) << "a failed command changes nothing";
  EXPECT_FALSE(fs::exists(file.string() + ".new"));
}

}  // namespace
}  // namespace pw
