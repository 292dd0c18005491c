// LinuxKeyboardDriver: virtual keys through the layout to key codes, the release of held keys,
// scan codes, and the choice of sink when neither uinput nor X is there.
#include "backends/linux/linux_keyboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib/test_support.h"

namespace pw {
namespace {

using Transition = std::pair<unsigned, bool>;

// Appends each transition to a log that the test owns, in the order the driver sends them. The log
// outlives the sink, so a test can still read what the driver sent while it was being destroyed.
class RecordingSink : public KeySink {
 public:
  explicit RecordingSink(std::vector<Transition>& log) : FLog(log) {}
  void Key(unsigned code, bool down) override { FLog.emplace_back(code, down); }

 private:
  // Held by reference, so the vector must be declared before the driver that writes to it. Locals
  // are destroyed in reverse order, and a driver that still holds keys sends their releases as it
  // ends.
  std::vector<Transition>& FLog;
};

// Puts a real layout behind a driver whose sink only records, so no device or display is touched.
// The check is an EXPECT because ASSERT returns without a value, which a function with a result
// cannot do.
std::unique_ptr<LinuxKeyboardDriver> Recording(const char* layout, std::vector<Transition>& log) {
  std::string error;
  auto xkb = XkbLayout::FromNames(layout, nullptr, &error);
  EXPECT_NE(xkb, nullptr) << error;
  return std::make_unique<LinuxKeyboardDriver>(std::move(xkb), std::make_unique<RecordingSink>(log),
                                               KeySinkKind::Uinput, "");
}

// Passes 0 as the scan code. The tests still expect the right key, so the driver has to find it
// from the virtual key and the layout alone.
void Tap(KeyboardDriver& keyboard, BYTE vk) {
  keyboard.keybd_event(vk, 0, 0, 0);
  keyboard.keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
}

TEST(LinuxKeyboardTest, VirtualKeysPressTheKeyThatCarriesThemInTheLayout) {
  // The KEY_ codes name positions on a US keyboard, not letters. On de the key that types Z sits
  // where US has Y, so 'Z' must press KEY_Y and 'Y' must press KEY_Z. VK_F1 + 5 is F6.
  const struct {
    const char* layout;
    BYTE vk;
    unsigned key;
  } cases[] = {
      {"us", 'A', KEY_A},
      {"us", 'Z', KEY_Z},
      {"de", 'Z', KEY_Y},
      {"de", 'Y', KEY_Z},
      {"de", VK_SHIFT, KEY_LEFTSHIFT},
      {"de", VK_CONTROL, KEY_LEFTCTRL},
      {"de", VK_MENU, KEY_LEFTALT},
      {"us", VK_RETURN, KEY_ENTER},
      {"us", VK_BACK, KEY_BACKSPACE},
      {"us", VK_ESCAPE, KEY_ESC},
      {"us", VK_TAB, KEY_TAB},
      {"us", VK_F1 + 5, KEY_F6},
      {"us", VK_F12, KEY_F12},
      {"us", VK_HOME, KEY_HOME},
      {"us", VK_DELETE, KEY_DELETE},
      {"us", VK_NEXT, KEY_PAGEDOWN},
      {"us", VK_SPACE, KEY_SPACE},
      {"us", 0xE2, KEY_102ND},
  };
  for (const auto& c : cases) {
    std::vector<Transition> log;
    auto keyboard = Recording(c.layout, log);
    Tap(*keyboard, c.vk);
    // Compares the whole log, so an extra transition fails as much as a missing one. The driver is
    // still alive here, so nothing it sends at its end is part of the comparison.
    EXPECT_EQ(log, (std::vector<Transition>{{c.key, true}, {c.key, false}}))
        << c.layout << ": VK 0x" << std::hex << int{c.vk};
  }
}

TEST(LinuxKeyboardTest, AVirtualKeyNoKeyCarriesIsDropped) {
  std::vector<Transition> log;
  auto keyboard = Recording("us", log);
  Tap(*keyboard, 255);
  Tap(*keyboard, 0);
  EXPECT_TRUE(log.empty());
}

// Shift and Alt stay down, while A and Ctrl go up again before the end. Only the first two may be
// released by the driver, which shows that it tracks each key and does not release everything it
// ever pressed.
TEST(LinuxKeyboardTest, KeysStillHeldAreReleasedWhenTheDriverEnds) {
  std::vector<Transition> log;
  auto keyboard = Recording("us", log);
  keyboard->keybd_event(VK_SHIFT, 42, 0, 0);
  keyboard->keybd_event(VK_MENU, 56, 0, 0);
  Tap(*keyboard, 'A');
  keyboard->keybd_event(VK_CONTROL, 29, 0, 0);
  keyboard->keybd_event(VK_CONTROL, 29, KEYEVENTF_KEYUP, 0);
  // Forgets the presses and taps so far, so that what follows in the log comes from the driver's
  // destruction alone.
  log.clear();
  keyboard.reset();
  // The order of the releases is left open, so they are compared as a set. A set would hide a key
  // released twice, and the size check below catches that.
  std::set<Transition> released(log.begin(), log.end());
  EXPECT_EQ(released, (std::set<Transition>{{KEY_LEFTSHIFT, false}, {KEY_LEFTALT, false}}));
  EXPECT_EQ(log.size(), 2u);
}

TEST(LinuxKeyboardTest, ScanCodesAreThoseOfSetOne) {
  std::vector<Transition> log;
  // Both drivers share one log, which this test does not read: it only asks for scan codes.
  auto us = Recording("us", log);
  auto de = Recording("de", log);
  // The scan code belongs to the key's position, so on de 'Z' gives 21 and 'Y' gives 44, the
  // reverse of a US keyboard. The function keys do not run on evenly: F10 is 68 but F11 is 87. A
  // virtual key without a key, or one too large for a byte, gives 0.
  const struct {
    KeyboardDriver& keyboard;
    UINT vk;
    UINT scan;
  } cases[] = {
      {*us, VK_SHIFT, 42},  {*us, VK_CONTROL, 29}, {*us, VK_MENU, 56}, {*us, 'A', 30},
      {*us, VK_RETURN, 28}, {*us, VK_SPACE, 57},   {*us, VK_BACK, 14}, {*us, VK_TAB, 15},
      {*us, VK_ESCAPE, 1},  {*us, '1', 2},         {*us, '0', 11},     {*us, VK_F1, 59},
      {*us, VK_F1 + 9, 68}, {*us, VK_F1 + 10, 87}, {*us, VK_F12, 88},  {*us, VK_HOME, 71},
      {*us, VK_END, 79},    {*us, VK_UP, 72},      {*us, VK_DOWN, 80}, {*us, VK_LEFT, 75},
      {*us, VK_RIGHT, 77},  {*us, VK_PRIOR, 73},   {*us, VK_NEXT, 81}, {*us, VK_INSERT, 82},
      {*us, VK_DELETE, 83}, {*us, 0xE2, 86},       {*us, 0xBA, 39},    {*us, 255, 0},
      {*us, 0x1FF, 0},      {*de, 'Z', 21},        {*de, 'Y', 44},     {*de, 'A', 30},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.keyboard.MapVirtualKeyA(c.vk, MAPVK_VK_TO_VSC), c.scan)
        << "VK 0x" << std::hex << c.vk;
  EXPECT_EQ(us->MapVirtualKeyA('A', 1), 0u);  // only MAPVK_VK_TO_VSC is offered
}

TEST(LinuxKeyboardTest, CharactersAboveTheAsciiRangeAreLookedUpAsWindows1252) {
  std::vector<Transition> log;
  auto keyboard = Recording("de", log);
  // The low byte of an answer is the virtual key and the high byte the shift state: 1 Shift, 2
  // Ctrl, 4 Alt. The euro sign, byte 0x80, gives 0x0645: state 6 is Ctrl+Alt, and 0x45 is 'E'.
  // Where char is signed, 0xE4 arrives as -28 and must still be found as byte 0xE4.
  EXPECT_EQ(keyboard->VkKeyScanA(static_cast<char>(0xE4)), 0x00DE);
  EXPECT_EQ(keyboard->VkKeyScanA(static_cast<char>(0x80)), 0x0645);
  EXPECT_EQ(keyboard->VkKeyScanA('@'), 0x0651);
}

using Event = std::pair<BYTE, bool>;  // virtual key, down

// The key-string sender's order for a layout entry: Shift, Ctrl, Alt down, the key, then up
// in reverse.
std::vector<Event> SenderOrder(SHORT scan) {
  // For 0x0651 the key is 0x51, 'Q', and the state is 6, so the events are Ctrl down, Alt down, Q
  // down, Q up, Alt up, Ctrl up. A scan of -1 would set every state bit, so pass only entries that
  // the layout really has.
  const BYTE vk = static_cast<BYTE>(scan & 0xFF);
  const int state = scan >> 8;
  std::vector<Event> events;
  if (state & 1) events.emplace_back(VK_SHIFT, true);
  if (state & 2) events.emplace_back(VK_CONTROL, true);
  if (state & 4) events.emplace_back(VK_MENU, true);
  events.insert(events.end(), {{vk, true}, {vk, false}});
  if (state & 4) events.emplace_back(VK_MENU, false);
  if (state & 2) events.emplace_back(VK_CONTROL, false);
  if (state & 1) events.emplace_back(VK_SHIFT, false);
  return events;
}

// As in Tap, the scan code is 0 and the driver has to work from the virtual key.
void Play(KeyboardDriver& keyboard, const std::vector<Event>& events) {
  for (auto [vk, down] : events) keyboard.keybd_event(vk, 0, down ? 0 : KEYEVENTF_KEYUP, 0);
}

// On a layout with a level-3 key, Alt pressed while Ctrl is down makes the driver let go of Ctrl
// and press Right Alt instead. Ctrl has already gone out by then, so its press and release both
// show in the log. The sender's later Ctrl release must add nothing, because that key is already
// up.
TEST(LinuxKeyboardTest, CtrlThenAltBecomesTheLevel3KeyWhereTheLayoutHasOne) {
  // The order decides: Alt before Ctrl stays a plain Left Alt and Left Ctrl, even on de. The last
  // cases cover odd sequences. A second Alt press repeats Right Alt without releasing Ctrl again,
  // and a Ctrl pressed under Right Alt goes through as a real Ctrl, with its own release.
  const struct {
    const char* what;
    const char* layout;
    std::vector<Event> events;
    std::vector<Transition> expected;
  } cases[] = {
      {"@ on de (AltGr+Q)",
       "de",
       SenderOrder(0x0651),
       {{KEY_LEFTCTRL, true},
        {KEY_LEFTCTRL, false},
        {KEY_RIGHTALT, true},
        {KEY_Q, true},
        {KEY_Q, false},
        {KEY_RIGHTALT, false}}},
      {"AltGr+0 on fr (@)",
       "fr",
       SenderOrder(0x0630),
       {{KEY_LEFTCTRL, true},
        {KEY_LEFTCTRL, false},
        {KEY_RIGHTALT, true},
        {KEY_0, true},
        {KEY_0, false},
        {KEY_RIGHTALT, false}}},
      {"Shift+Ctrl+Alt on de",
       "de",
       SenderOrder(0x0751),
       {{KEY_LEFTSHIFT, true},
        {KEY_LEFTCTRL, true},
        {KEY_LEFTCTRL, false},
        {KEY_RIGHTALT, true},
        {KEY_Q, true},
        {KEY_Q, false},
        {KEY_RIGHTALT, false},
        {KEY_LEFTSHIFT, false}}},
      {"Ctrl+Alt on us, which has no level-3 key",
       "us",
       SenderOrder(0x0651),
       {{KEY_LEFTCTRL, true},
        {KEY_LEFTALT, true},
        {KEY_Q, true},
        {KEY_Q, false},
        {KEY_LEFTALT, false},
        {KEY_LEFTCTRL, false}}},
      {"Ctrl alone on de",
       "de",
       SenderOrder(0x0251),
       {{KEY_LEFTCTRL, true}, {KEY_Q, true}, {KEY_Q, false}, {KEY_LEFTCTRL, false}}},
      {"Alt alone on de",
       "de",
       SenderOrder(0x0451),
       {{KEY_LEFTALT, true}, {KEY_Q, true}, {KEY_Q, false}, {KEY_LEFTALT, false}}},
      {"Alt then Ctrl on de",
       "de",
       {{VK_MENU, true},
        {VK_CONTROL, true},
        {'Q', true},
        {'Q', false},
        {VK_CONTROL, false},
        {VK_MENU, false}},
       {{KEY_LEFTALT, true},
        {KEY_LEFTCTRL, true},
        {KEY_Q, true},
        {KEY_Q, false},
        {KEY_LEFTCTRL, false},
        {KEY_LEFTALT, false}}},
      {"Ctrl released before Alt on de",
       "de",
       {{VK_CONTROL, true}, {VK_MENU, true}, {VK_CONTROL, false}, {VK_MENU, false}},
       {{KEY_LEFTCTRL, true}, {KEY_LEFTCTRL, false}, {KEY_RIGHTALT, true}, {KEY_RIGHTALT, false}}},
      {"Alt pressed twice under Ctrl on de",
       "de",
       {{VK_CONTROL, true},
        {VK_MENU, true},
        {VK_MENU, true},
        {VK_MENU, false},
        {VK_CONTROL, false}},
       {{KEY_LEFTCTRL, true},
        {KEY_LEFTCTRL, false},
        {KEY_RIGHTALT, true},
        {KEY_RIGHTALT, true},
        {KEY_RIGHTALT, false}}},
      {"Ctrl pressed again under AltGr on de",
       "de",
       {{VK_CONTROL, true},
        {VK_MENU, true},
        {VK_CONTROL, true},
        {VK_CONTROL, false},
        {VK_MENU, false}},
       {{KEY_LEFTCTRL, true},
        {KEY_LEFTCTRL, false},
        {KEY_RIGHTALT, true},
        {KEY_LEFTCTRL, true},
        {KEY_LEFTCTRL, false},
        {KEY_RIGHTALT, false}}},
  };
  for (const auto& c : cases) {
    std::vector<Transition> log;
    auto keyboard = Recording(c.layout, log);
    Play(*keyboard, c.events);
    // Checked once while the driver lives and once after it has ended. A key that the driver
    // wrongly still counts as held would show up only in the second comparison, as an extra
    // release.
    EXPECT_EQ(log, c.expected) << c.what;
    // Every key went up again, so the driver has nothing left to release.
    keyboard.reset();
    EXPECT_EQ(log, c.expected) << c.what << ", after the driver ended";
  }
}

// Ctrl was let go when Alt turned into Right Alt, so Right Alt is the one key left to release. A
// Left Alt or a second Ctrl release here would mean that the driver tracks the keys it was asked
// for, not those it pressed.
TEST(LinuxKeyboardTest, AHeldLevel3KeyIsReleasedWhenTheDriverEnds) {
  std::vector<Transition> log;
  auto keyboard = Recording("de", log);
  keyboard->keybd_event(VK_CONTROL, 29, 0, 0);
  keyboard->keybd_event(VK_MENU, 56, 0, 0);
  log.clear();
  keyboard.reset();
  EXPECT_EQ(log, (std::vector<Transition>{{KEY_RIGHTALT, false}}));
}

// The path of the running test program, from which FindUinputRule can reach the checkout. The
// result is empty if the link cannot be read.
std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminating NUL, so the string is built from the returned length.
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Makes an empty regular file: a path that exists but is no uinput device. mkstemp replaces the
// X's in place, so the returned path is the real name, and the caller has to unlink it.
std::string ScratchFile() {
  std::string path = test::TempDir() + "/padwise-not-uinput-XXXXXX";
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  close(fd);
  return path;
}

TEST(LinuxKeyboardTest, WithNeitherUinputNorXItSaysHowToGrantUinputAndDropsKeys) {
  const std::string regular_file = ScratchFile();
  // Two ways for uinput to fail: the path does not exist, or it exists but is an ordinary file.
  // Both must end in the same kind of notice, naming the path that was tried.
  for (const std::string& uinput : {std::string("/nonexistent/uinput"), regular_file}) {
    // Run from the build tree, the advice names the checkout's copy of the rule.
    auto keyboard = MakeLinuxKeyboard(KeyboardSetup{uinput, "", FindUinputRule(SelfPath())});
    ASSERT_NE(keyboard, nullptr);
    // A keyboard is made even when nothing can take its keys. Callers get a working object that
    // drops them, and Sink() and Message() tell what happened.
    EXPECT_EQ(keyboard->Sink(), KeySinkKind::Dropped);
    const std::string& message = keyboard->Message();
    for (const char* part : {"Padwise cannot type", "packaging/70-padwise-uinput.rules",
                             "see README, \"Permissions on Linux\"."})
      EXPECT_NE(message.find(part), std::string::npos) << part << " missing from: " << message;
    EXPECT_NE(message.find(uinput), std::string::npos) << message;
    // A notice, not the instructions: the rule and the commands are where it points.
    for (const char* part : {"KERNEL==", "static_node", "udevadm", "\n"})
      EXPECT_EQ(message.find(part), std::string::npos) << part << " in: " << message;
    EXPECT_LE(test::Sentences(message), 2) << message;
    EXPECT_EQ(message.back(), '.');
    Tap(*keyboard, 'A');                           // dropped, and nothing breaks
    EXPECT_EQ(keyboard->VkKeyScanA(' '), 0x0020);  // the layout still answers
  }
  unlink(regular_file.c_str());
}

// Three places to start from: a tree with the rule under usr/lib, the test program in its build
// tree, and a folder with no rule near it. What FindUinputRule returns for each is then fed to
// UinputAdvice.
TEST(LinuxKeyboardTest, TheAdviceNamesTheInstalledRuleOrElseTheCheckoutsCopy) {
  const test::Scratch scratch("padwise-rule");
  const std::filesystem::path& root = scratch.Dir();
  std::filesystem::create_directories(root / "usr/bin");
  std::filesystem::create_directories(root / "usr/lib/udev/rules.d");
  std::filesystem::create_directories(root / "opt/bin");
  const auto installed_rule = root / "usr/lib/udev/rules.d/70-padwise-uinput.rules";
  // The temporary stream closes at the end of the statement, so the rule is on disk before the
  // search begins.
  std::ofstream(installed_rule) << "KERNEL==\"uinput\"\n";

  // No padwise program is ever created in usr/bin, only its folder: the search works from the path
  // it is given.
  const UinputRule installed = FindUinputRule((root / "usr/bin/padwise").string());
  EXPECT_TRUE(installed.installed);
  EXPECT_EQ(installed.path, installed_rule.string());

  const UinputRule checkout = FindUinputRule(SelfPath());
  EXPECT_FALSE(checkout.installed);
  EXPECT_EQ(checkout.path,
            std::string(PADWISE_TEST_SOURCE_DIR) + "/packaging/70-padwise-uinput.rules");

  const UinputRule nowhere = FindUinputRule((root / "opt/bin/padwise").string());
  EXPECT_EQ(nowhere.path, "");

  const std::string man = "see 'man padwise', PERMISSIONS";
  const std::string readme = "README, \"Permissions on Linux\"";
  // The first two rules both have installed set, yet need different advice. One lies in a scratch
  // folder and has to be copied to /etc/udev/rules.d/, while the other lies in
  // /usr/lib/udev/rules.d, where logging in again or loading the module is enough. So the path
  // counts as well as the flag.
  const struct {
    UinputRule rule;
    std::vector<std::string> names;
    std::vector<std::string> namesNot;
  } cases[] = {
      // Unpacked in a scratch folder, where udev reads no rules.
      {installed,
       {installed_rule.string(), "that came with Padwise", "to /etc/udev/rules.d/", man, readme},
       {"packaging/"}},
      // Installed by the package, which loaded the module and applied the rule.
      {UinputRule{"/usr/lib/udev/rules.d/70-padwise-uinput.rules", true},
       {"log in again", "modprobe uinput", man},
       {"packaging/", "/etc/udev/rules.d", "copy", readme}},
      {checkout, {checkout.path, "as root", "see " + readme}, {"man padwise"}},
      {nowhere, {"Padwise's udev rule for /dev/uinput", man, readme}, {"packaging/"}},
  };
  for (const auto& c : cases) {
    const std::string advice = UinputAdvice(c.rule);
    SCOPED_TRACE(advice);
    for (const auto& part : c.names) EXPECT_NE(advice.find(part), std::string::npos) << part;
    for (const auto& part : c.namesNot) EXPECT_EQ(advice.find(part), std::string::npos) << part;
    for (const char* part : {"KERNEL==", "static_node", "udevadm"})
      EXPECT_EQ(advice.find(part), std::string::npos) << part;
  }
}

// The notice sends the user to the README's "Permissions on Linux" and the man page's
// PERMISSIONS: each must hold the rule as shipped, whole, and the commands that apply it.
TEST(LinuxKeyboardTest, TheDocsTheNoticeNamesHoldTheRuleAndHowToApplyIt) {
  const std::filesystem::path source = PADWISE_TEST_SOURCE_DIR;
  // A file that cannot be opened reads as an empty string. Its section then comes out empty too,
  // and the check for an empty section below reports it.
  const auto read = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Keeps the last line that is neither empty nor a comment, which is the rule itself.
  std::string rule;
  {
    std::ifstream in(source / "packaging/70-padwise-uinput.rules");
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') rule = line;
  }
  // Must hold before the documents are searched: an empty rule would be found in any text, and the
  // comparison below would pass without checking anything.
  ASSERT_NE(rule.find("static_node=uinput"), std::string::npos) << rule;
  // Each document from its section's heading to the next heading.
  const auto section = [](const std::string& text, const std::string& heading,
                          const std::string& next) {
    const auto at = text.find(heading);
    if (at == std::string::npos) return std::string();
    // The search for the next heading starts behind this one, which would otherwise match itself.
    // If no heading follows, npos minus the start is still larger than the rest of the text, so
    // substr runs to its end.
    return text.substr(at, text.find(next, at + heading.size()) - at);
  };
  const std::string readme =
      section(read(source / "README.md"), "\n## Permissions on Linux\n", "\n## ");
  // groff writes a hyphen as \-.
  std::string man =
      section(read(source / "packaging/padwise.1.in"), "\n.SH PERMISSIONS\n", "\n.SH ");
  // Erases only the backslash and goes on from the same place, so "\-\-reload" becomes "--reload"
  // and can be compared with the plain command.
  for (auto at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at))
    man.erase(at, 1);
  for (const auto& [name, text] : {std::pair{"README.md", readme}, std::pair{"padwise.1", man}}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(text.empty()) << "no such section";
    for (const std::string& part :
         {rule, std::string("/etc/udev/rules.d/"), std::string("modprobe uinput"),
          std::string("udevadm control --reload && udevadm trigger")})
      EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

TEST(LinuxKeyboardTest, ALayoutProblemAndASinkProblemAreBothTold) {
  // The two messages are joined by one space, and only when both are there: a single problem gets
  // no stray space before or after it.
  const struct {
    const char* layout;
    const char* sink;
    const char* message;
  } cases[] = {
      {"", "", ""},
      {"No layout.", "", "No layout."},
      {"", "No sink.", "No sink."},
      {"No layout.", "No sink.", "No layout. No sink."},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyboardMessage(c.layout, c.sink), c.message);

  // No layout data and no sink at all: both reach the message of the keyboard.
  const char* saved = std::getenv("XKB_CONFIG_ROOT");
  // Copied before setenv, which may make the pointer from getenv invalid.
  const std::string old = saved ? saved : "";
  setenv("XKB_CONFIG_ROOT", "/nonexistent/xkb", 1);
  auto keyboard = MakeLinuxKeyboard(KeyboardSetup{"/nonexistent/uinput", ""});
  // Put back before the first ASSERT, which could leave the test early and pass the broken path on
  // to later tests in this process.
  if (saved)
    setenv("XKB_CONFIG_ROOT", old.c_str(), 1);
  else
    unsetenv("XKB_CONFIG_ROOT");
  ASSERT_NE(keyboard, nullptr);
  const std::string& message = keyboard->Message();
  EXPECT_NE(message.find("cannot load a keyboard layout"), std::string::npos) << message;
  EXPECT_NE(message.find("cannot type, because /nonexistent/uinput"), std::string::npos) << message;
}

// The event node of the input device of that name under /dev/input, opened; -1 if none.
int OpenInputDevice(const std::string& name, libevdev** found) {
  DIR* dir = opendir("/dev/input");
  if (dir == nullptr) return -1;
  int fd = -1;
  while (dirent* entry = readdir(dir)) {
    if (std::string(entry->d_name).rfind("event", 0) != 0) continue;
    // Non-blocking, so that the reading loop in the test ends when the queue is empty instead of
    // hanging. A node that udev has not yet opened to this user fails here, is skipped, and is
    // tried again on the next call.
    int candidate =
        open(("/dev/input/" + std::string(entry->d_name)).c_str(), O_RDONLY | O_NONBLOCK);
    if (candidate < 0) continue;
    libevdev* dev = nullptr;
    // On a match both the descriptor and the libevdev object pass to the caller, who frees and
    // closes them.
    if (libevdev_new_from_fd(candidate, &dev) == 0 && libevdev_get_name(dev) == name) {
      *found = dev;
      fd = candidate;
      break;
    }
    // Reached with a device of another name or with a null dev, which libevdev_free accepts. It
    // does not close the descriptor, so that is done separately.
    libevdev_free(dev);
    close(candidate);
  }
  closedir(dir);
  return fd;
}

// Only where /dev/uinput is writable: the virtual keyboard appears as an input device and
// what the driver types can be read back from it. The test grabs the device before it types,
// so that its keys reach only the test, never the window that has the focus.
TEST(LinuxKeyboardTest, TheUinputKeyboardDeliversKeysWithASyncAfterEach) {
  if (access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "/dev/uinput is not writable here";
  // Watched before the device is made, so that its node cannot appear unseen.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // /dev/input itself may come with the first input device.
  ASSERT_GE(inotify_add_watch(watch, "/dev", IN_CREATE), 0);
  // Not asserted, since /dev/input may not exist yet. IN_ATTRIB wakes the test when udev changes
  // the node's access rights.
  inotify_add_watch(watch, "/dev/input", IN_CREATE | IN_ATTRIB);
  auto keyboard = MakeLinuxKeyboard(KeyboardSetup{"/dev/uinput", ""});
  ASSERT_EQ(keyboard->Sink(), KeySinkKind::Uinput) << keyboard->Message();

  // udev makes the node, and then gives it its access rights, a little after the device.
  libevdev* reader = nullptr;
  int fd = OpenInputDevice("Padwise virtual keyboard", &reader);
  // Each round waits for a notice, empties the queue, renews the watch and only then looks again.
  // A change that comes after the look stays queued for the next poll. Silence for 5 seconds ends
  // the waiting.
  for (int waits = 0; fd < 0 && waits < 50; ++waits) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char drained[4096];
    while (read(watch, drained, sizeof drained) > 0) {
    }
    // Covers a /dev/input created since the last attempt. For a folder already watched this only
    // updates the existing watch.
    inotify_add_watch(watch, "/dev/input", IN_CREATE | IN_ATTRIB);
    fd = OpenInputDevice("Padwise virtual keyboard", &reader);
  }
  close(watch);
  ASSERT_GE(fd, 0) << "the virtual keyboard did not appear under /dev/input";
  ASSERT_EQ(libevdev_grab(reader, LIBEVDEV_GRAB), 0) << "the virtual keyboard cannot be grabbed";

  keyboard->keybd_event('A', 30, 0, 0);
  keyboard->keybd_event('A', 30, KEYEVENTF_KEYUP, 0);
  std::vector<input_event> events;
  // A press and a release, each followed by its sync, make four events. The inner loop reads until
  // the queue is empty, then poll waits for more. Other event types are left out, so the positions
  // checked below stay fixed.
  while (events.size() < 4) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0) << "no event within 5 s";
    input_event ev{};
    while (libevdev_next_event(reader, LIBEVDEV_READ_FLAG_NORMAL, &ev) ==
           LIBEVDEV_READ_STATUS_SUCCESS)
      if (ev.type == EV_KEY || ev.type == EV_SYN) events.push_back(ev);
  }
  EXPECT_EQ(events[0].type, EV_KEY);
  EXPECT_EQ(events[0].code, KEY_A);
  EXPECT_EQ(events[0].value, 1);
  EXPECT_EQ(events[1].type, EV_SYN);
  EXPECT_EQ(events[2].code, KEY_A);
  EXPECT_EQ(events[2].value, 0);
  EXPECT_EQ(events[3].type, EV_SYN);
  libevdev_grab(reader, LIBEVDEV_UNGRAB);
  libevdev_free(reader);
  close(fd);
}

}  // namespace
}  // namespace pw
