#include "backends/qt/qt_program.h"

#include <QObject>
#include <QSocketNotifier>

#include "backends/linux/linux_joystick.h"
#include "backends/qt/qt_notices.h"
#include "backends/qt/qt_notify_area.h"
#include "backends/qt/qt_ui_backend.h"
#include "backends/qt/qt_window_manager.h"
#include "ui/forms.h"

namespace pw {

namespace {

KeyboardSetup KeyboardFor(const QtProgram::Options& options) {
  KeyboardSetup setup = KeyboardSetup::FromEnvironment();
  // The option wins over the environment; left empty, the environment's choice stands.
  if (!options.uinputDevice.empty()) setup.uinput = options.uinputDevice;
  return setup;
}

// The window manager that, once the application bears its title and listens as the running
// copy, opens the keyboard: so the person learns at once whether keystrokes reach every
// window, rather than at the first pad hit.
class QtProgramWindowManager final : public QtWindowManager {
 public:
  QtProgramWindowManager(QtUiBackend& ui, std::string dir, QtNotices& notices,
                         LazyLinuxKeyboardDriver& keyboard)
      : QtWindowManager(
            ui, std::move(dir), notices.Report(),
            ProblemReport([&notices](const std::string& m) { notices.TellBeforeEnd(m); })),
        FKeyboard(keyboard) {}
  void ApplicationTitled(const std::string& title) override {
    QtWindowManager::ApplicationTitled(title);
    FKeyboard.Open();
  }

 private:
  LazyLinuxKeyboardDriver& FKeyboard;
};

}  // namespace

QtProgram::QtProgram(Options options)
    : FNotices(
          std::make_unique<QtNotices>([this] { return FNotify ? FNotify->AnyIcon() : nullptr; })),
      FSdl(FNotices->Report()),
      FJoysticks(options.joysticks != nullptr ? options.joysticks : &FSdl),
      FKeyboard(KeyboardFor(options), FNotices->Report()),
      FUi(std::make_unique<QtUiBackend>()),
      FWindows(std::make_unique<QtProgramWindowManager>(*FUi, options.rendezvousDir, *FNotices,
                                                        FKeyboard)),
      FNotify(std::make_unique<QtNotifyArea>(*FUi, FNotices->Report())),
      FStore(options.storeFile.empty() ? LinuxKeyStore::DefaultFile() : options.storeFile,
             FNotices->Report()) {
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
}

QtProgram::~QtProgram() {
  // No device change may be queued for a program that is going.
  if (LinuxJoystickDriver* driver = FSdl.Started()) driver->SetOnDevicesChanged(nullptr);
  // Goes first: its notifier, timers and queued calls use the driver and the forms.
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
  // Of three changes before the loop's next turn, the first finds false and queues; the other two
  // find true and return.
  if (FDeviceChangeQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      FDevices.get(),
      [this] {
        // Cleared before the form is told, so a change arriving during the handling queues another
        // message instead of being lost.
        FDeviceChangeQueued.store(false);
        TForm* form = MainForm();
        if (form == nullptr) return;
        form->Application()->Deliver(
            [form] { form->Perform(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0); });
      },
      Qt::QueuedConnection);
}

void QtProgram::CloseMainForm() {
  // The handle is looked up again when the message runs, so a form destroyed meanwhile is skipped.
  if (TForm* form = MainForm()) FUi->PostToForm(form->Handle(), WM_CLOSE, 0, 0);
}

Platform QtProgram::platform() {
  return {.joysticks = FJoysticks,
          .keyboard = &FKeyboard,
          .clock = &FClock,
          .messages = &FMessages,
          .windows = FWindows.get(),
          .notify = FNotify.get(),
          .store = &FStore,
          .threads = &FThreads,
          .ui = FUi.get()};
}

}  // namespace pw
