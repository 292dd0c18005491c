/*
 * Assembles the Linux implementations into the one Platform that the application runs on. The
 * joystick and keyboard wrappers build their real driver inside call_once and forward each call to
 * it, so whichever thread calls first builds it and the others wait for it. QtProgram holds all
 * the parts and lends out plain pointers to them, while its window manager and notify area work on
 * the UI backend it made.
 */
#include "platform/linux/qt/qt_program.h"

#include <cstdio>

#include "platform/linux/linux_joystick.h"
#include "platform/linux/qt/qt_notify_area.h"
#include "platform/linux/qt/qt_ui_backend.h"
#include "platform/linux/qt/qt_window_manager.h"
#include "platform/ui/forms.h"

namespace pw {

// --- joysticks ------------------------------------------------------------------------------

LazySdlJoysticks::LazySdlJoysticks() = default;
LazySdlJoysticks::~LazySdlJoysticks() = default;

SdlJoystickDriver& LazySdlJoysticks::Driver() {
  std::call_once(FOnce, [this] {
    FDriver = std::make_unique<SdlJoystickDriver>();
    // A driver that reports an error is still kept: the message appears once, and later calls go
    // to that same driver.
    if (!FDriver->Error().empty()) std::fprintf(stderr, "Padwise: %s\n", FDriver->Error().c_str());
  });
  return *FDriver;
}

MMRESULT LazySdlJoysticks::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  return Driver().joyGetPosEx(uJoyID, pji);
}

MMRESULT LazySdlJoysticks::joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) {
  return Driver().joyGetDevCapsA(uJoyID, pjc, cbjc);
}

std::shared_ptr<InputWait> LazySdlJoysticks::MakeInputWait() {
  // Making a wait can therefore start SDL before any read has.
  return Driver().MakeInputWait();
}

// --- keyboard -------------------------------------------------------------------------------

LinuxKeyboard& LazyKeyboard::Keyboard() {
  std::call_once(FOnce, [this] {
    FKeyboard = MakeLinuxKeyboard();
    if (!FKeyboard->Message().empty()) std::fprintf(stderr, "%s\n", FKeyboard->Message().c_str());
  });
  return *FKeyboard;
}

void LazyKeyboard::Open() {
  Keyboard();
}

void LazyKeyboard::keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) {
  Keyboard().keybd_event(bVk, bScan, dwFlags, dwExtraInfo);
}

SHORT LazyKeyboard::VkKeyScanA(char ch) {
  return Keyboard().VkKeyScanA(ch);
}

UINT LazyKeyboard::MapVirtualKeyA(UINT uCode, UINT uMapType) {
  return Keyboard().MapVirtualKeyA(uCode, uMapType);
}

// --- the program ----------------------------------------------------------------------------

QtProgram::QtProgram(Options options)
    : FJoysticks(options.joysticks != nullptr ? options.joysticks : &FSdl),
      FUi(std::make_unique<QtUiBackend>()),
      FWindows(std::make_unique<QtWindowManager>(*FUi, options.rendezvousDir)),
      FNotify(std::make_unique<QtNotifyArea>(*FUi)),
      FStore(options.storeFile.empty() ? FileKeyStore::DefaultFile() : options.storeFile,
             [this](const std::string& message) { FUi->ShowError("Padwise", message); }) {
  // Once the application bears its title it is the running copy: then say at once whether
  // keystrokes reach every window, rather than at the first pad hit.
  auto listen = std::move(FUi->OnApplicationTitle);
  // Runs the handler moved out above first, then opens the keyboard; a second title finds it
  // already made, so nothing is reported twice.
  FUi->OnApplicationTitle = [this, listen](const std::string& title) {
    if (listen) listen(title);
    FKeyboard.Open();
  };
}

QtProgram::~QtProgram() {
  // The reverse of construction: the window manager and notify area were given a reference to the
  // UI backend, so it goes last.
  FNotify.reset();
  FWindows.reset();
  FUi.reset();
}

TForm* QtProgram::MainForm() const {
  for (TForm* form : FUi->Forms())
    if (form->Application()->MainForm() == form) return form;
  return nullptr;
}

void QtProgram::EndSession() {
  FUi->Quit();
}

void QtProgram::CloseMainForm() {
  if (TForm* form = MainForm()) FUi->PostToForm(form->Handle(), WM_CLOSE, 0, 0);
}

// Copies share these borrowed pointers, so no Platform may be used after this QtProgram is gone.
Platform QtProgram::platform() {
  Platform p;
  p.joysticks = FJoysticks;
  p.keyboard = &FKeyboard;
  p.clock = &FClock;
  p.messages = &FMessages;
  p.windows = FWindows.get();
  p.notify = FNotify.get();
  p.store = &FStore;
  p.threads = &FThreads;
  p.ui = FUi.get();
  return p;
}

}  // namespace pw
