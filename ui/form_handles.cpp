/*
 * Links forms and counter-made handles in one map of raw pointers, so Forget must run before a
 * form is freed.
 */
#include "ui/form_handles.h"

#include <iterator>

namespace pw {

HWND FormHandles::Of(TForm& form) {
  for (const auto& [hWnd, known] : FForms)
    if (known == &form) return hWnd;
  // The first form gets 0x10000, the next 0x10010.
  const HWND hWnd = FNext;
  FNext += 0x10;
  FForms[hWnd] = &form;
  return hWnd;
}

TForm* FormHandles::Find(HWND hWnd) const {
  auto it = FForms.find(hWnd);
  return it == FForms.end() ? nullptr : it->second;
}

void FormHandles::Forget(const TForm& form) {
  for (auto it = FForms.begin(); it != FForms.end();)
    it = it->second == &form ? FForms.erase(it) : std::next(it);
}

}  // namespace pw
