// The records of the Win32 UI backend, shared by its files: a form's and a control's window
// with what it was made for, and the backend's own state. Include after win32_ui.h, the UI
// headers and win32_native.h, as win32_speed_button.h.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "backends/win32/win32_speed_button.h"

namespace pw::win32 {

inline constexpr char kSpeedButtonClass[] = "TSpeedButton";

enum class Kind { SpeedButton, Label, ComboBox };

inline std::string WindowText(::HWND hwnd) {
  const int length = ::GetWindowTextLengthA(hwnd);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int got = ::GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

inline HINSTANCE Instance() {
  return ::GetModuleHandleA(nullptr);
}

// The object a window was made for: kept at WM_NCCREATE, read back for every message.
template <class T>
T* WindowObject(::HWND hwnd, ::UINT msg, ::LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lp);
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

}  // namespace pw::win32

namespace pw {

struct ControlRecord;

struct FormRecord {
  Win32UiBackend::Impl* impl = nullptr;
  TForm* form = nullptr;
  ::HWND hwnd = nullptr;
  HFONT font = nullptr;
  std::vector<ControlRecord*> controls;  // in the order they were made
  bool syncing = false;                  // the native state is being copied back
};

struct ControlRecord {
  Win32UiBackend::Impl* impl = nullptr;
  TControl* control = nullptr;
  FormRecord* form = nullptr;
  win32::Kind kind = win32::Kind::Label;
  ::HWND hwnd = nullptr;
  int id = 0;
  bool syncing = false;
  win32::SpeedButtonState button;  // a speed button's mouse and highlight
};

struct Win32UiBackend::Impl {
  explicit Impl(RescanTiming timing) : rescanTiming(timing), rescans(timing) {}

  ::DWORD uiThread = ::GetCurrentThreadId();
  ::HWND appWindow = nullptr;
  TApplication* app = nullptr;
  ::HICON icon = nullptr;
  int nextId = 100;
  std::unordered_map<const TComponent*, std::unique_ptr<FormRecord>> forms;
  std::unordered_map<const TComponent*, std::unique_ptr<ControlRecord>> controls;
  std::unordered_map<::HWND, ControlRecord*> byHandle;
  // The form whose window takes the device notices, and when it looks at its devices again.
  FormRecord* deviceForm = nullptr;
  // Its window, for the notices the joystick driver's thread passes on.
  std::atomic<::HWND> noticeWindow{nullptr};
  RescanTiming rescanTiming;
  RescanSchedule rescans;
  bool rescanning = false;

  static void RegisterClasses();
  static ::LRESULT CALLBACK AppProc(::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp);
  static ::LRESULT CALLBACK FormProc(::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp);
  static ::LRESULT CALLBACK ButtonProc(::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp);

  ::HWND EnsureAppWindow();
  ::HWND EnsureFormWindow(FormRecord& rec);
  void CreateControlWindow(ControlRecord& rec);
  void DestroyControlWindow(ControlRecord& rec);
  void DestroyFormWindow(FormRecord& rec);

  void FormChanged(FormRecord& rec, Change what);
  void ControlChanged(ControlRecord& rec, Change what);
  void ApplyFormBounds(FormRecord& rec);
  void ApplyFormStyle(FormRecord& rec);
  void ApplyFormVisible(FormRecord& rec);
  void ApplyControlBounds(ControlRecord& rec);
  void FillComboBox(ControlRecord& rec);
  void SyncTaskbar();
  TForm* VisibleForm() const;

  void WatchDevices(FormRecord& rec);
  void UnwatchDevices();
  void DeviceNotice();
  void RescanDue();
  void ArmRescanTimer();

  void Deliver(TApplication* application, const std::function<void()>& action);
  void FormDefault(FormRecord& rec, TMessage& message);
};

}  // namespace pw
