/*
 * Turns Windows-style key events into Linux key codes and picks where they go. MakeLinuxKeyboard
 * chooses a layout and a sink, and puts what went wrong, with advice built from the udev rule that
 * FindUinputRule located, into the driver's message. The driver then asks the layout which key
 * carries a virtual key, remembers it in FPressed until the release and passes it to the sink. One
 * mutex covers the layout, the sink and the pressed keys, because refreshing the layout changes
 * it.
 */
#include "backends/linux/linux_keyboard.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "backends/linux/linux_key_codes.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRuleFile = "70-padwise-uinput.rules";
// Where the rest is told: the rule itself and each step. The package brings the man page, a
// checkout the README.
constexpr const char* kSeeMan = "see 'man padwise', PERMISSIONS";
constexpr const char* kSeeReadme = "see README, \"Permissions on Linux\"";
constexpr const char* kSeeEither =
    "see 'man padwise', PERMISSIONS, or README, \"Permissions on Linux\"";

// The checkout that a build tree was configured from, or empty.
std::string CheckoutOf(const fs::path& dir) {
  // Climbs from dir to the root, reading each CMakeCache.txt on the way. For a program in
  // /src/p/build/bin, the cache in /src/p/build may hold "CMAKE_HOME_DIRECTORY:INTERNAL=/src/p",
  // which gives "/src/p".
  std::error_code code;
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    std::ifstream cache(at / "CMakeCache.txt");
    std::string line;
    while (cache && std::getline(cache, line)) {
      constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      if (line.starts_with(kKey)) return line.substr(kKey.size());
    }
    // The root is its own parent, so without this test an absolute path would loop for ever. A
    // relative one ends by becoming empty.
    if (at == at.parent_path()) break;
  }
  return {};
}

}  // namespace

// The calls that take an error code do not throw: a path that cannot be looked at counts as no
// rule.
UinputRule FindUinputRule(const std::string& program) {
  if (program.empty()) return {};
  const fs::path bin = fs::path(program).parent_path();
  std::error_code code;
  // Folding the ".." steps matters later: UinputAdvice compares the rule's folder with the known
  // ones by text, without asking the file system.
  const fs::path installed = (bin / PADWISE_RULE_FROM_BIN).lexically_normal();
  if (fs::is_regular_file(installed, code)) return {installed.string(), true};
  const std::string checkout = CheckoutOf(bin);
  if (!checkout.empty()) {
    const fs::path rule = fs::path(checkout) / "packaging" / kRuleFile;
    if (fs::is_regular_file(rule, code)) return {rule.string(), false};
  }
  return {};
}

// Three cases: a rule installed where udev looks needs a new login or the module, one installed
// elsewhere has to be copied, and one from a checkout or not found has to be installed. The result
// is a clause without a full stop, which MakeLinuxKeyboard adds.
std::string UinputAdvice(const UinputRule& rule) {
  if (rule.installed) {
    // The folders udev reads rules from (udev(7)); a prefix such as /opt is not among them.
    const fs::path dir = fs::path(rule.path).parent_path();
    bool read = false;
    for (const char* known : {"/usr/lib/udev/rules.d", "/usr/local/lib/udev/rules.d",
                              "/lib/udev/rules.d", "/etc/udev/rules.d", "/run/udev/rules.d"})
      read = read || dir == known;
    if (!read)
      return "copy the udev rule that came with Padwise, " + rule.path +
             ", to /etc/udev/rules.d/ as root and log in again: " + kSeeEither;
    // The package loads the module and applies the rule; a session begun before has no access.
    return std::string("log in again, or as root load the uinput module ('modprobe uinput'): ") +
           kSeeMan;
  }
  if (rule.path.empty())
    return std::string("install Padwise's udev rule for /dev/uinput as root and log in again: ") +
           kSeeEither;
  return "install Padwise's udev rule " + rule.path + " as root and log in again: " + kSeeReadme;
}

std::string KeyboardMessage(const std::string& layoutProblem, const std::string& sinkProblem) {
  if (layoutProblem.empty()) return sinkProblem;
  if (sinkProblem.empty()) return layoutProblem;
  return layoutProblem + " " + sinkProblem;
}

LinuxKeyboardDriver::LinuxKeyboardDriver(std::unique_ptr<XkbLayout> layout,
                                         std::unique_ptr<KeySink> sink, KeySinkKind kind,
                                         std::string message)
    : FLayout(std::move(layout)),
      FSink(std::move(sink)),
      FKind(kind),
      FMessage(std::move(message)) {}

LinuxKeyboardDriver::~LinuxKeyboardDriver() {
  std::lock_guard lock(FMutex);
  if (!FSink) return;
  // Two virtual keys can hold the same key, such as VK_SHIFT and VK_LSHIFT, and it should be
  // lifted once. Key codes index this array, so they must stay below 256.
  std::array<bool, 256> released{};
  for (unsigned short key : FPressed) {
    if (key == 0 || released[key]) continue;
    released[key] = true;
    FSink->Key(key, false);
  }
}

// With Ctrl held on key 29, pressing Alt on a layout whose level-3 key is 100 lifts 29 and presses
// 100. Alt's release then lifts 100, and Ctrl's release sends nothing, as its key is already up.
void LinuxKeyboardDriver::keybd_event(BYTE bVk, BYTE /*bScan*/, DWORD dwFlags,
                                      ULONG_PTR /*dwExtraInfo*/) {
  std::lock_guard lock(FMutex);
  const bool down = (dwFlags & KEYEVENTF_KEYUP) == 0;
  // A Ctrl press, unlike the release, goes on below and puts the real key down again.
  if (bVk == VK_CONTROL && FControlInAltGr) {
    FControlInAltGr = false;
    if (!down) return;  // its key went up when AltGr took over
  }
  // A key pressed again while held repeats the same key, so one release lifts it.
  unsigned key = FPressed[bVk];
  if (key == 0) {
    // The layout is followed just when a key is not held; a held one keeps the code it was pressed
    // with.
    if (FLayout) FLayout->Refresh();
    key = FLayout ? FLayout->KeyOfVk(bVk) : UsKeyOfVk(bVk);
    // Windows reads Ctrl+Alt as AltGr; X and Wayland shift to level 3 only on the layout's
    // own level-3 key, and Ctrl would spoil the character.
    const unsigned level3 = FLayout ? FLayout->Level3Key() : 0;
    if (down && bVk == VK_MENU && level3 != 0 && FPressed[VK_CONTROL] != 0) {
      if (FSink) FSink->Key(FPressed[VK_CONTROL], false);
      FPressed[VK_CONTROL] = 0;
      FControlInAltGr = true;
      key = level3;
    }
  }
  if (key == 0) return;  // no key carries it, as on Windows
  // Recorded even without a sink. A release with no press before it is still sent, on the key the
  // layout gives now.
  FPressed[bVk] = down ? static_cast<unsigned short>(key) : 0;
  if (FSink) FSink->Key(key, down);
}

// Without a layout the answer is -1, which callers of VkKeyScan know as "no key types this".
SHORT LinuxKeyboardDriver::VkKeyScanA(char ch) {
  std::lock_guard lock(FMutex);
  if (!FLayout) return -1;
  FLayout->Refresh();
  return FLayout->VkKeyScan(static_cast<BYTE>(ch));
}

UINT LinuxKeyboardDriver::MapVirtualKeyA(UINT uCode, UINT uMapType) {
  if (uMapType != MAPVK_VK_TO_VSC || uCode > 255) return 0;
  std::lock_guard lock(FMutex);
  const BYTE vk = static_cast<BYTE>(uCode);
  if (FLayout) FLayout->Refresh();
  return Set1ScanOfKey(FLayout ? FLayout->KeyOfVk(vk) : UsKeyOfVk(vk));
}

KeyboardSetup KeyboardSetup::FromEnvironment() {
  KeyboardSetup setup;
  if (const char* display = std::getenv("DISPLAY")) setup.display = display;
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY")) setup.wayland = wayland;
  std::error_code code;
  // The link holds the absolute path that FindUinputRule needs. If it cannot be read, the rule
  // stays empty and the advice is the general one.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", code);
  if (!code) setup.rule = FindUinputRule(self.string());
  return setup;
}

std::unique_ptr<LinuxKeyboardDriver> MakeLinuxKeyboard(const KeyboardSetup& setup,
                                                       ProblemReport report) {
  std::string why;
  std::unique_ptr<XkbLayout> layout;
  // An X display that fails does not lead on to Wayland; the next step is the default layout.
  if (!setup.display.empty())
    layout = XkbLayout::FromX11(setup.display, &why);
  else if (!setup.wayland.empty())
    layout = XkbLayout::FromWayland(setup.wayland, &why);
  // A display whose layout cannot be read leaves the default, which needs no one to act.
  if (!layout) layout = XkbLayout::FromNames(nullptr, nullptr, &why);
  std::string layout_problem;
  if (!layout)
    layout_problem =
        "Padwise cannot load a keyboard layout (" + why +
        "), so it types no characters: install the xkb-data package and start Padwise again.";

  // layout is moved inside the branch that returns, so it is still there for the sinks tried
  // below.
  if (auto sink = MakeUinputSink(setup.uinput, &why))
    return std::make_unique<LinuxKeyboardDriver>(std::move(layout), std::move(sink),
                                                 KeySinkKind::Uinput, layout_problem);
  // Built before XTest is tried, because MakeXTestSink may put its own reason into why.
  const std::string no_uinput = setup.uinput + " cannot be used (" + why + ")";
  const std::string advice = UinputAdvice(setup.rule);
  if (!setup.display.empty()) {
    if (auto sink = MakeXTestSink(setup.display, &why, std::move(report))) {
      const std::string sink_problem =
          "Padwise types through XTest, which reaches X11 windows "
          "only, because " +
          no_uinput + ". To type into every window, " + advice + ".";
      return std::make_unique<LinuxKeyboardDriver>(std::move(layout), std::move(sink),
                                                   KeySinkKind::XTest,
                                                   KeyboardMessage(layout_problem, sink_problem));
    }
  }
  const std::string sink_problem = "Padwise cannot type, because " + no_uinput +
                                   " and there is no X display. To type, " + advice + ".";
  // A driver comes back even with no sink: it takes events and drops them, and its message says
  // why.
  return std::make_unique<LinuxKeyboardDriver>(std::move(layout), nullptr, KeySinkKind::Dropped,
                                               KeyboardMessage(layout_problem, sink_problem));
}

}  // namespace pw
