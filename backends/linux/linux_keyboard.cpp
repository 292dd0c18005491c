#include "backends/linux/linux_keyboard.h"

#include <cstdlib>

#include "backends/linux/linux_key_codes.h"

namespace pw {
namespace {

constexpr const char* kRuleHowTo =
    "install packaging/70-padwise-uinput.rules in /etc/udev/rules.d/ (its rule KERNEL==\"uinput\", "
    "SUBSYSTEM==\"misc\", OPTIONS+=\"static_node=uinput\", TAG+=\"uaccess\" needs static_node, "
    "without which it never applies), then run 'sudo modprobe uinput' and "
    "'sudo udevadm control --reload && sudo udevadm trigger' and start Padwise again";

}  // namespace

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
  std::array<bool, 256> released{};
  for (unsigned short key : FPressed) {
    if (key == 0 || released[key]) continue;
    released[key] = true;
    FSink->Key(key, false);
  }
}

void LinuxKeyboardDriver::keybd_event(BYTE bVk, BYTE /*bScan*/, DWORD dwFlags,
                                      ULONG_PTR /*dwExtraInfo*/) {
  std::lock_guard lock(FMutex);
  const bool down = (dwFlags & KEYEVENTF_KEYUP) == 0;
  if (bVk == VK_CONTROL && FControlInAltGr) {
    FControlInAltGr = false;
    if (!down) return;  // its key went up when AltGr took over
  }
  // A key pressed again while held repeats the same key, so one release lifts it.
  unsigned key = FPressed[bVk];
  if (key == 0) {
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
  FPressed[bVk] = down ? static_cast<unsigned short>(key) : 0;
  if (FSink) FSink->Key(key, down);
}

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
  return setup;
}

std::unique_ptr<LinuxKeyboardDriver> MakeLinuxKeyboard(const KeyboardSetup& setup) {
  std::string why;
  std::unique_ptr<XkbLayout> layout;
  if (!setup.display.empty()) layout = XkbLayout::FromX11(setup.display, &why);
  if (!layout) layout = XkbLayout::FromNames(nullptr, nullptr, &why);
  std::string layout_problem;
  if (!layout)
    layout_problem =
        "Padwise cannot load a keyboard layout (" + why +
        "), so it types no characters: install the xkb-data package and start Padwise again.";

  if (auto sink = MakeUinputSink(setup.uinput, &why))
    return std::make_unique<LinuxKeyboardDriver>(std::move(layout), std::move(sink),
                                                 KeySinkKind::Uinput, layout_problem);
  const std::string no_uinput = setup.uinput + " cannot be used (" + why + ")";
  if (!setup.display.empty()) {
    if (auto sink = MakeXTestSink(setup.display, &why)) {
      std::string message = layout_problem.empty()
                                ? "Padwise types through XTest, which reaches X11 windows only, "
                                  "because " +
                                      no_uinput + "; to type into every window, " + kRuleHowTo + "."
                                : layout_problem;
      return std::make_unique<LinuxKeyboardDriver>(std::move(layout), std::move(sink),
                                                   KeySinkKind::XTest, std::move(message));
    }
  }
  std::string message = "Padwise cannot type because " + no_uinput +
                        " and there is no X display: " + kRuleHowTo + ".";
  return std::make_unique<LinuxKeyboardDriver>(std::move(layout), nullptr, KeySinkKind::Dropped,
                                               std::move(message));
}

}  // namespace pw
