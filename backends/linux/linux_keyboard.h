// Keyboard synthesis on Linux: virtual keys through the active XKB layout to Linux key
// codes, typed by a uinput virtual keyboard or, failing that, by XTest.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "backends/linux/linux_key_sinks.h"
#include "backends/linux/linux_layout.h"
#include "platform/keyboard.h"
#include "platform/problem_report.h"

namespace pw {

// Where keystrokes go; Dropped when neither uinput nor X can take them.
enum class KeySinkKind { Uinput, XTest, Dropped };

class LinuxKeyboardDriver : public KeyboardDriver {
 public:
  // A null layout leaves every virtual key at its US position and no character typeable; a
  // null sink drops every key.
  LinuxKeyboardDriver(std::unique_ptr<XkbLayout> layout, std::unique_ptr<KeySink> sink,
                      KeySinkKind kind, std::string message);
  // Releases every key this driver still holds pressed.
  ~LinuxKeyboardDriver() override;

  // The scan code is not used: the layout decides which key carries the virtual key.
  void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) override;
  SHORT VkKeyScanA(char ch) override;
  // MAPVK_VK_TO_VSC only; other mapping types give 0.
  UINT MapVirtualKeyA(UINT uCode, UINT uMapType) override;

  KeySinkKind Sink() const { return FKind; }
  // For the person at the machine when keystrokes cannot reach every window (XTest) or none
  // (no sink): a sentence or two, what happens and what to do; empty when all is well.
  const std::string& Message() const { return FMessage; }

 private:
  std::mutex FMutex;  // the polling worker types; the UI thread may ask the layout
  std::unique_ptr<XkbLayout> FLayout;
  std::unique_ptr<KeySink> FSink;
  KeySinkKind FKind;
  std::string FMessage;
  // The key each virtual key pressed, so that its release lifts the same key even when the
  // layout changed in between.
  std::array<unsigned short, 256> FPressed{};
  // VK_CONTROL is logically down but its key was lifted when VK_MENU became AltGr.
  bool FControlInAltGr = false;
};

// Where the udev rule that grants /dev/uinput lies, for the advice when it is not in effect.
struct UinputRule {
  std::string path;        // empty: neither installed nor in a checkout
  bool installed = false;  // true: installed with the program; false: a checkout's copy
};

// The rule installed beside program (an absolute path: <prefix>/bin/padwise), else, when
// program lies in a build tree, the rule in that build's checkout.
UinputRule FindUinputRule(const std::string& program);

struct KeyboardSetup {
  std::string uinput = "/dev/uinput";
  std::string display;  // X display name; empty: no X
  UinputRule rule{};
  std::string wayland{};  // Wayland display name; empty: no Wayland
  // $DISPLAY and $WAYLAND_DISPLAY as the displays, the rule found from the running program.
  static KeyboardSetup FromEnvironment();
};

// What to do so that Padwise may write the uinput device, as one clause that ends with where
// the rule and the steps are written out (the notice is read in a tray balloon).
std::string UinputAdvice(const UinputRule& rule);
// The message of a keyboard from the problems of its layout and of its sink, each one
// sentence or empty.
std::string KeyboardMessage(const std::string& layoutProblem, const std::string& sinkProblem);

// uinput when the device can be opened, else XTest when the display is there, else no
// sink; the layout of the X server when there is one (XWayland too), else that of the
// Wayland compositor, else the system default layout. report hears what the X server
// refuses of XTest's keys; the keyboard's Message is the caller's to tell.
std::unique_ptr<LinuxKeyboardDriver> MakeLinuxKeyboard(
    const KeyboardSetup& setup = KeyboardSetup::FromEnvironment(), ProblemReport report = {});

}  // namespace pw
