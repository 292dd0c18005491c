#include "backends/qt/qt_program.h"

#include <QObject>
#include <QSocketNotifier>
#include <cstdio>

#include "backends/linux/linux_joystick.h"
#include "backends/qt/qt_notices.h"
#include "backends/qt/qt_notify_area.h"
#include "backends/qt/qt_ui_backend.h"
#include "backends/qt/qt_window_manager.h"
#include "ui/forms.h"

namespace pw {

// --- joysticks ------------------------------------------------------------------------------

LazyLinuxJoystickDriver::LazyLinuxJoystickDriver() = default;
LazyLinuxJoystickDriver::~LazyLinuxJoystickDriver() = default;

LinuxJoystickDriver& LazyLinuxJoystickDriver::Driver() {
  std::call_once(FOnce, [this] {
    FDriver = std::make_unique<LinuxJoystickDriver>();
    if (!FDriver->Error().empty()) {
      const std::string message = "Padwise: " + FDriver->Error();
      if (OnProblem)
        OnProblem(message);
      else
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    if (OnStarted) OnStarted(*FDriver);
    FStarted.store(FDriver.get(), std::memory_order_release);
  });
  return *FDriver;
}

LinuxJoystickDriver* LazyLinuxJoystickDriver::Started() {
  return FStarted.load(std::memory_order_acquire);
}

MMRESULT LazyLinuxJoystickDriver::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  return Driver().joyGetPosEx(uJoyID, pji);
}

MMRESULT LazyLinuxJoystickDriver::joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) {
  return Driver().joyGetDevCapsA(uJoyID, pjc, cbjc);
}

std::shared_ptr<InputWait> LazyLinuxJoystickDriver::MakeInputWait() {
  return Driver().MakeInputWait();
}

// --- keyboard -------------------------------------------------------------------------------

LinuxKeyboardDriver& LazyLinuxKeyboardDriver::Keyboard() {
  std::call_once(FOnce, [this] {
    FKeyboard = MakeLinuxKeyboard(FSetup);
    if (!FKeyboard->Message().empty()) {
      if (FReport)
        FReport(FKeyboard->Message());
      else
        std::fprintf(stderr, "%s\n", FKeyboard->Message().c_str());
    }
  });
  return *FKeyboard;
}

void LazyLinuxKeyboardDriver::Open() {
  Keyboard();
}

void LazyLinuxKeyboardDriver::keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags,
                                          ULONG_PTR dwExtraInfo) {
  Keyboard().keybd_event(bVk, bScan, dwFlags, dwExtraInfo);
}

SHORT LazyLinuxKeyboardDriver::VkKeyScanA(char ch) {
  return Keyboard().VkKeyScanA(ch);
}

UINT LazyLinuxKeyboardDriver::MapVirtualKeyA(UINT uCode, UINT uMapType) {
  return Keyboard().MapVirtualKeyA(uCode, uMapType);
}

// --- the program ----------------------------------------------------------------------------

namespace {

KeyboardSetup KeyboardFor(const QtProgram::Options& options) {
  KeyboardSetup setup = KeyboardSetup::FromEnvironment();
  if (!options.uinputDevice.empty()) setup.uinput = options.uinputDevice;
  return setup;
}

}  // namespace

QtProgram::QtProgram(Options options)
    : FJoysticks(options.joysticks != nullptr ? options.joysticks : &FSdl),
      FNotices(
          std::make_unique<QtNotices>([this] { return FNotify ? FNotify->AnyIcon() : nullptr; })),
      FKeyboard(KeyboardFor(options), [this](const std::string& m) { FNotices->Tell(m); }),
      FUi(std::make_unique<QtUiBackend>()),
      FWindows(std::make_unique<QtWindowManager>(*FUi, options.rendezvousDir)),
      FNotify(std::make_unique<QtNotifyArea>(*FUi)),
      FStore(options.storeFile.empty() ? LinuxKeyStore::DefaultFile() : options.storeFile,
             [this](const std::string& message) { FNotices->Tell(message); }) {
  FNotify->OnProblem = [this](const std::string& message) { FNotices->Tell(message); };
  FWindows->OnProblem = [this](const std::string& message) { FNotices->Tell(message); };
  FSdl.OnProblem = [this](const std::string& message) { FNotices->Tell(message); };
  FWindows->OnStartEnds = [this](const std::string& message) { FNotices->TellBeforeEnd(message); };
  // Once the application bears its title it is the running copy: then say at once whether
  // keystrokes reach every window, rather than at the first pad hit.
  FDevices = std::make_unique<QObject>();
  // Made at the first read, which start-up discovery makes on the UI thread.
  FSdl.OnStarted = [this](LinuxJoystickDriver& driver) {
    driver.SetOnDevicesChanged([this] { DevicesChanged(); });
    const int fd = driver.DeviceNodesFd();
    if (fd < 0) return;
    auto* nodes = new QSocketNotifier(fd, QSocketNotifier::Read, FDevices.get());
    // SDL watches /dev/input as this does: when this wakes, SDL has the notice too.
    QObject::connect(nodes, &QSocketNotifier::activated, FDevices.get(),
                     [&driver] { driver.Pump(); });
  };
  auto listen = std::move(FUi->OnApplicationTitle);
  FUi->OnApplicationTitle = [this, listen](const std::string& title) {
    if (listen) listen(title);
    FKeyboard.Open();
  };
}

QtProgram::~QtProgram() {
  // No device change may be queued for a program that is going.
  if (LinuxJoystickDriver* driver = FSdl.Started()) driver->SetOnDevicesChanged(nullptr);
  FDevices.reset();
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
  FNotices->Dismiss();
  FUi->Quit();
}

void QtProgram::DevicesChanged() {
  if (FDeviceChangeQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      FDevices.get(),
      [this] {
        FDeviceChangeQueued.store(false);
        TForm* form = MainForm();
        if (form == nullptr) return;
        form->Application()->Deliver(
            [form] { form->Perform(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0); });
      },
      Qt::QueuedConnection);
}

void QtProgram::CloseMainForm() {
  if (TForm* form = MainForm()) FUi->PostToForm(form->Handle(), WM_CLOSE, 0, 0);
}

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
