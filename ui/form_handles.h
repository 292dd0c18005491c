// The window handles of a backend that has no native windows (Qt, headless): made up, one a
// form, the same while the form lives, and never handed out again, so a message posted to a
// form that went reaches nobody rather than the next form.
#pragma once

#include <map>

#include "platform/wintypes.h"

namespace pw {

class TForm;

class FormHandles {
 public:
  // The form's handle, made at the first call.
  HWND Of(TForm& form);
  // The live form with that handle, or nullptr.
  TForm* Find(HWND hWnd) const;
  void Forget(const TForm& form);

 private:
  std::map<HWND, TForm*> FForms;
  HWND FNext = 0x10000;
};

}  // namespace pw
