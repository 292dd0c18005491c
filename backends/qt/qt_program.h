// The Linux program's platform: SDL joysticks, the keyboard (uinput, else XTest), the key
// file, the clock and threads of padwise_linux, with the Qt UI, tray and window manager.
// Joysticks and keyboard are opened at their first use, so that a second start, which only
// hands over to the running copy, touches neither. No Qt in this header: the demo, in
// programs/, builds the program from it too.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "backends/linux/linux_clock.h"
#include "backends/linux/linux_key_store.h"
#include "backends/linux/linux_lazy_drivers.h"
#include "backends/linux/linux_messages.h"
#include "backends/linux/linux_threads.h"
#include "platform/joystick.h"
#include "platform/platform.h"

class QObject;

namespace pw {

class LinuxJoystickDriver;
class QtNotices;
class QtNotifyArea;
class QtUiBackend;
class QtWindowManager;
class TForm;

class QtProgram {
 public:
  struct Options {
    JoystickDriver* joysticks = nullptr;  // nullptr: SDL's
    std::string storeFile;                // empty: LinuxKeyStore::DefaultFile()
    std::string rendezvousDir;            // empty: PrivateRuntimeDir()
    std::string uinputDevice;             // empty: /dev/uinput
  };

  // A QApplication must exist.
  QtProgram() : QtProgram(Options{}) {}
  explicit QtProgram(Options options);
  ~QtProgram();
  QtProgram(const QtProgram&) = delete;
  QtProgram& operator=(const QtProgram&) = delete;

  Platform platform();
  QtUiBackend& Ui() { return *FUi; }
  QtNotifyArea& Notify() { return *FNotify; }
  QtWindowManager& Windows() { return *FWindows; }
  LinuxKeyStore& Store() { return FStore; }
  // What the person must act on: the keyboard's, the joysticks', the tray's, the key
  // file's and the rendezvous' problems, and why a start ends without a running copy that
  // answers.
  QtNotices& Notices() { return *FNotices; }

  // The running application's main form, or nullptr (UI thread).
  TForm* MainForm() const;
  // Closes the main form as its close box would, once the current event is handled.
  void CloseMainForm();
  // Ends the message loop without the close path, as a log-off does; teardown follows.
  void EndSession();
  // SDL's joysticks changed: the main form gets WM_DEVICECHANGE once the current event is
  // handled. Any thread; a burst gives one.
  void DevicesChanged();

 private:
  std::unique_ptr<QtNotices> FNotices;  // made before, and gone after, all that tells it
  LazyLinuxJoystickDriver FSdl;
  JoystickDriver* FJoysticks;
  LazyLinuxKeyboardDriver FKeyboard;
  LinuxClock FClock;
  WorkerMessagePump FMessages;
  LinuxThreadScheduler FThreads;
  std::unique_ptr<QtUiBackend> FUi;
  std::unique_ptr<QtWindowManager> FWindows;
  std::unique_ptr<QtNotifyArea> FNotify;
  LinuxKeyStore FStore;
  // Context of queued device changes and the device-node watch: gone with it, they are
  // dropped.
  std::unique_ptr<QObject> FDevices;
  std::atomic<bool> FDeviceChangeQueued{false};
};

}  // namespace pw
