#include "app/PadwisePrj.h"

#include <exception>

#include "app/PadwiseUnit.h"
#include "platform/window_manager.h"
#include "ui/forms.h"

namespace pw {

int PadwisePrj(const Platform& platform) {
  TApplication Application(platform);
  try {
    WindowManager& windows = *platform.windows;
    // Our own application window carries no title yet, so only a copy that is already
    // running can be found here.
    if (HWND running = windows.FindWindowA("TApplication", kProductName); running != 0) {
      if (windows.IsIconic(running))
        windows.ShowWindow(running, SW_RESTORE);
      else
        windows.SetForegroundWindow(running);
      return 0;
    }
    Application.Initialize();
    Application.SetTitle(kProductName);
    windows.ShowWindow(Application.Handle(), SW_HIDE);
    Application.SetShowMainForm(false);
    TPadwiseForm* PadwiseForm = nullptr;
    Application.CreateForm(PadwiseForm);
    Application.Run();
  } catch (const std::exception& e) {
    Application.ShowException(e);
  } catch (...) {
    Application.ShowException(Exception("Unknown error"));
  }
  return 0;
}

}  // namespace pw
