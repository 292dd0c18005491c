/*
 * Runs a push button from its window's messages: SpeedButtonMessage changes the flags in
 * SpeedButtonState and invalidates the window, and the WM_PAINT that follows draws from those
 * flags, button.Down() and the caption. A press captures the mouse, so moves and the release
 * arrive from outside the window too. LightSpeedButton sets lit and starts a timer whose WM_TIMER
 * comes back through SpeedButtonMessage to clear it, so both need the same state and window.
 */
#include <functional>
#include <string>

#include "ui/controls.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
#include "backends/win32/win32_speed_button.h"

namespace pw::win32 {

namespace {

void PaintSpeedButton(const SpeedButtonState& rec, const TSpeedButton& button, HFONT font,
                      ::HWND hwnd, HDC dc);

}  // namespace

::LRESULT SpeedButtonMessage(SpeedButtonState& rec, const TSpeedButton& button, HFONT font,
                             ::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp,
                             const std::function<void()>& onClick) {
  switch (msg) {
    // Claims the background as erased: the paint covers the whole client area, and erasing first
    // would flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      PaintSpeedButton(rec, button, font, hwnd, dc);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (!::IsWindowEnabled(hwnd)) return 0;
      rec.tracking = true;
      rec.pressed = true;
      ::SetCapture(hwnd);
      ::InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (rec.tracking) {
        RECT r;
        ::GetClientRect(hwnd, &r);
        // Captured moves can lie left of or above the window, so the halves are signed: 0xFFFB
        // must read as -5, not 65531.
        const ::POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        const bool inside = ::PtInRect(&r, pt) != FALSE;
        if (inside != rec.pressed) {
          rec.pressed = inside;
          ::InvalidateRect(hwnd, nullptr, FALSE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (rec.tracking) {
        // Kept before the flags are cleared. They are cleared before ReleaseCapture because that
        // sends WM_CAPTURECHANGED here at once, which must find no press to cancel.
        const bool click = rec.pressed;
        rec.tracking = false;
        rec.pressed = false;
        ::ReleaseCapture();
        ::InvalidateRect(hwnd, nullptr, FALSE);
        // Last, with the state settled: nothing after the callback uses rec or hwnd.
        if (click) onClick();
      }
      return 0;
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
      // A press that loses the mouse ends without a click. On WM_CAPTURECHANGED the capture has
      // already gone; only WM_CANCELMODE still has to release it.
      if (rec.tracking) {
        rec.tracking = false;
        rec.pressed = false;
        if (msg == WM_CANCELMODE) ::ReleaseCapture();
        ::InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_ENABLE:
      ::InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_TIMER:
      if (wp != kHighlightTimer) return ::DefWindowProcA(hwnd, msg, wp, lp);
      ::KillTimer(hwnd, kHighlightTimer);
      rec.lit = false;
      ::InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETTEXT: {
      const ::LRESULT result = ::DefWindowProcA(hwnd, msg, wp, lp);
      ::InvalidateRect(hwnd, nullptr, FALSE);
      return result;
    }
    default:
      return ::DefWindowProcA(hwnd, msg, wp, lp);
  }
}

void LightSpeedButton(SpeedButtonState& state, ::HWND hwnd, int milliseconds) {
  state.lit = true;
  ::InvalidateRect(hwnd, nullptr, TRUE);
  // Set again, the timer starts over: a second hit keeps the button lit as long again.
  ::SetTimer(hwnd, kHighlightTimer, static_cast<::UINT>(milliseconds), nullptr);
}

namespace {

void PaintSpeedButton(const SpeedButtonState& rec, const TSpeedButton& button, HFONT font,
                      ::HWND hwnd, HDC dc) {
  RECT r;
  ::GetClientRect(hwnd, &r);
  const bool sunk = rec.pressed || button.Down();
  ::DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (sunk ? DFCS_PUSHED : 0));
  RECT face = r;
  ::InflateRect(&face, -2, -2);
  if (button.Down() && !rec.pressed) {
    // A button that stays down shows the dithered face of a latched speed button.
    static const WORD dots[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
    HBITMAP pattern = ::CreateBitmap(8, 8, 1, 1, dots);
    HBRUSH brush = ::CreatePatternBrush(pattern);
    // A one-bit pattern brush takes its two colours from the DC's text and background colours at
    // the fill, so both are set first and put back afterwards.
    const COLORREF oldText = ::SetTextColor(dc, ::GetSysColor(COLOR_BTNFACE));
    const COLORREF oldBack = ::SetBkColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    ::FillRect(dc, &face, brush);
    ::SetTextColor(dc, oldText);
    ::SetBkColor(dc, oldBack);
    ::DeleteObject(brush);
    ::DeleteObject(pattern);
  }
  if (rec.lit) {
    // A hit: an orange face inside the frame, which still shows whether the button is down.
    HBRUSH fill = ::CreateSolidBrush(RGB(255, 170, 60));
    HBRUSH edge = ::CreateSolidBrush(RGB(230, 90, 0));
    ::FillRect(dc, &face, fill);
    ::FrameRect(dc, &face, edge);
    ::DeleteObject(fill);
    ::DeleteObject(edge);
  }
  // Moved only after the fills, so the caption shifts with the sunk frame while the coloured face
  // stays put.
  if (sunk) ::OffsetRect(&face, 1, 1);
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  const std::string& caption = button.Caption();
  // DT_VCENTER works only together with DT_SINGLELINE; DT_NOPREFIX draws an ampersand as itself.
  constexpr ::UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  if (::IsWindowEnabled(hwnd)) {
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    ::DrawTextA(dc, caption.c_str(), -1, &face, format);
  } else {
    // Disabled text looks engraved: the light copy, one pixel right and down, goes first so that
    // the shadow-coloured text lies on top.
    RECT light = face;
    ::OffsetRect(&light, 1, 1);
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    ::DrawTextA(dc, caption.c_str(), -1, &light, format);
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
    ::DrawTextA(dc, caption.c_str(), -1, &face, format);
  }
  ::SelectObject(dc, oldFont);
}

}  // namespace

}  // namespace pw::win32
