// The owner-drawn speed button of the Win32 UI: a window that never takes the focus (typed
// characters stay with the form), sinks while pressed or Down, and shows a hit in orange.
// Include after win32_native.h.
#pragma once

#include <functional>

namespace pw {
class TSpeedButton;
}

namespace pw::win32 {

struct SpeedButtonState {
  bool tracking = false;  // the button holds the mouse
  bool pressed = false;   // ... and the pointer is over it
  bool lit = false;       // a hit is shown
};

// Ends a highlight.
constexpr ::UINT_PTR kHighlightTimer = 1;

// One message of a speed button's window; onClick runs for a click completed over it.
::LRESULT SpeedButtonMessage(SpeedButtonState& state, const TSpeedButton& button, HFONT font,
                             ::HWND hwnd, ::UINT msg, ::WPARAM wp, ::LPARAM lp,
                             const std::function<void()>& onClick);

// Lights the button for the given time; a second call starts the time over.
void LightSpeedButton(SpeedButtonState& state, ::HWND hwnd, int milliseconds);

}  // namespace pw::win32
