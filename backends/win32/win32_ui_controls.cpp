#include <algorithm>
#include <string>

#include "backends/win32/win32_ui.h"
#include "ui/controls.h"
#include "ui/forms.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
#include "backends/win32/win32_speed_button.h"
#include "backends/win32/win32_ui_records.h"

namespace pw {

using win32::Instance;
using win32::Kind;
using win32::kSpeedButtonClass;
using win32::WindowObject;
using win32::WindowText;

// --- controls -------------------------------------------------------------------------------

void Win32UiBackend::Impl::CreateControlWindow(ControlRecord& rec) {
  if (rec.hwnd != nullptr || rec.form->hwnd == nullptr) return;
  TControl& control = *rec.control;
  ::DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  if (control.Visible()) style |= WS_VISIBLE;
  if (!control.Enabled()) style |= WS_DISABLED;
  const char* className = kSpeedButtonClass;
  switch (rec.kind) {
    case Kind::SpeedButton:
      break;
    case Kind::Label:
      className = "STATIC";
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case Kind::ComboBox: {
      className = "COMBOBOX";
      style |= WS_VSCROLL | WS_TABSTOP | CBS_AUTOHSCROLL;
      switch (static_cast<TComboBox&>(control).Style()) {
        case TComboBoxStyle::csDropDown:
          style |= CBS_DROPDOWN;
          break;
        case TComboBoxStyle::csSimple:
          style |= CBS_SIMPLE;
          break;
        case TComboBoxStyle::csDropDownList:
          style |= CBS_DROPDOWNLIST;
          break;
      }
      break;
    }
  }
  rec.id = nextId++;
  rec.hwnd = ::CreateWindowExA(
      WS_EX_NOPARENTNOTIFY, className, control.Caption().c_str(), style, control.Left(),
      control.Top(), control.Width(), control.Height(), rec.form->hwnd,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(rec.id)), Instance(), &rec);
  if (rec.hwnd == nullptr) return;
  byHandle[rec.hwnd] = &rec;
  ::SendMessageA(rec.hwnd, WM_SETFONT, reinterpret_cast<::WPARAM>(rec.form->font), FALSE);
  if (rec.kind == Kind::ComboBox) FillComboBox(rec);
  ApplyControlBounds(rec);
}

void Win32UiBackend::Impl::DestroyControlWindow(ControlRecord& rec) {
  if (rec.hwnd == nullptr) return;
  byHandle.erase(rec.hwnd);
  if (rec.kind == Kind::SpeedButton) ::SetWindowLongPtrA(rec.hwnd, GWLP_USERDATA, 0);
  ::DestroyWindow(rec.hwnd);
  rec.hwnd = nullptr;
}

void Win32UiBackend::Impl::ApplyControlBounds(ControlRecord& rec) {
  TControl& control = *rec.control;
  int width = control.Width();
  int height = control.Height();
  if (control.AutoSize()) {
    // An auto-sized label is as large as its text in the form's font.
    HDC dc = ::GetDC(rec.hwnd);
    HGDIOBJ old = ::SelectObject(dc, rec.form->font);
    const std::string& text = control.Caption();
    RECT r{0, 0, 0, 0};
    ::DrawTextA(dc, text.empty() ? " " : text.c_str(), text.empty() ? 1 : -1, &r,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(rec.hwnd, dc);
    width = text.empty() ? 0 : r.right - r.left;
    height = r.bottom - r.top;
  } else if (rec.kind == Kind::ComboBox) {
    // The height of a classic combo box includes its drop-down list.
    const auto itemHeight = ::SendMessageA(rec.hwnd, CB_GETITEMHEIGHT, 0, 0);
    const auto count = static_cast<TComboBox&>(control).Items().size();
    const int rows = static_cast<int>(std::clamp<std::size_t>(count, 1, 8));
    height += rows * static_cast<int>(std::max<::LRESULT>(itemHeight, 1)) + 2;
  }
  ::SetWindowPos(rec.hwnd, nullptr, control.Left(), control.Top(), width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32UiBackend::Impl::FillComboBox(ControlRecord& rec) {
  auto& box = static_cast<TComboBox&>(*rec.control);
  ::SendMessageA(rec.hwnd, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : box.Items())
    ::SendMessageA(rec.hwnd, CB_ADDSTRING, 0, reinterpret_cast<::LPARAM>(item.c_str()));
  ::SendMessageA(rec.hwnd, CB_SETCURSEL, static_cast<::WPARAM>(box.ItemIndex()), 0);
  if (box.Style() != TComboBoxStyle::csDropDownList)
    ::SetWindowTextA(rec.hwnd, box.Caption().c_str());
}

void Win32UiBackend::Impl::ControlChanged(ControlRecord& rec, Change what) {
  if (rec.hwnd == nullptr || rec.syncing) return;
  TControl& control = *rec.control;
  switch (what) {
    case Change::Caption:
      if (WindowText(rec.hwnd) != control.Caption())
        ::SetWindowTextA(rec.hwnd, control.Caption().c_str());
      if (rec.kind == Kind::Label) ApplyControlBounds(rec);
      if (rec.kind == Kind::SpeedButton) ::InvalidateRect(rec.hwnd, nullptr, TRUE);
      break;
    case Change::Bounds:
    case Change::Style:
      ApplyControlBounds(rec);
      break;
    case Change::Visible:
      ::ShowWindow(rec.hwnd, control.Visible() ? SW_SHOWNA : SW_HIDE);
      break;
    case Change::Enabled:
      ::EnableWindow(rec.hwnd, control.Enabled() ? TRUE : FALSE);
      break;
    case Change::Down:
      ::InvalidateRect(rec.hwnd, nullptr, TRUE);
      break;
    case Change::Items:
      if (rec.kind == Kind::ComboBox) {
        FillComboBox(rec);
        ApplyControlBounds(rec);
      }
      break;
    case Change::ItemIndex:
      if (rec.kind == Kind::ComboBox) {
        auto& box = static_cast<TComboBox&>(control);
        ::SendMessageA(rec.hwnd, CB_SETCURSEL, static_cast<::WPARAM>(box.ItemIndex()), 0);
        // Selecting nothing empties the edit field; the text stays what the object holds.
        if (box.Style() != TComboBoxStyle::csDropDownList && WindowText(rec.hwnd) != box.Caption())
          ::SetWindowTextA(rec.hwnd, box.Caption().c_str());
      }
      break;
    case Change::Created:
    case Change::Destroyed:
      break;
  }
}

// --- speed buttons --------------------------------------------------------------------------

::LRESULT CALLBACK Win32UiBackend::Impl::ButtonProc(::HWND hwnd, ::UINT msg, ::WPARAM wp,
                                                    ::LPARAM lp) {
  auto* rec = WindowObject<ControlRecord>(hwnd, msg, lp);
  if (rec == nullptr) return ::DefWindowProcA(hwnd, msg, wp, lp);
  try {
    auto& button = static_cast<TSpeedButton&>(*rec->control);
    Impl* impl = rec->impl;
    TApplication* application = rec->form->form->Application();
    return win32::SpeedButtonMessage(rec->button, button, rec->form->font, hwnd, msg, wp, lp,
                                     [impl, application, &button] {
                                       impl->Deliver(application, [&button] { button.Click(); });
                                     });
  } catch (...) {
    // Nothing may unwind through the system's frames.
  }
  return 0;
}

}  // namespace pw
