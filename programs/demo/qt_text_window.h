// A plain text window that takes the focus and keeps what is typed into it: the demo's
// target for the kit's keystrokes. No Qt in this header.
#pragma once

#include <memory>
#include <string>

namespace pw {

class QtTextWindow {
 public:
  explicit QtTextWindow(const std::string& title);
  ~QtTextWindow();
  QtTextWindow(const QtTextWindow&) = delete;
  QtTextWindow& operator=(const QtTextWindow&) = delete;

  // Shows the window and asks for the focus; whether it has it now.
  void Show();
  bool HasFocus() const;
  // What has arrived, in UTF-8; a line break for Enter.
  std::string Text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace pw
