// The drum kit for tests and benchmarks of the Linux program: an SDL virtual joystick with
// the kit's 16 buttons and 6 axes, attached while this object lives. SDL's virtual
// joysticks exist only in the process that attaches them, so the program under test runs
// in the same process. No SDL in this header: the benchmark in bench/ uses it too.
#pragma once

#include <string>

namespace pw::test {

class VirtualKit {
 public:
  VirtualKit(int buttons = 16, int axes = 6);
  ~VirtualKit();
  VirtualKit(const VirtualKit&) = delete;
  VirtualKit& operator=(const VirtualKit&) = delete;

  // False, with SDL's reason in Error(), when it could not be attached.
  bool Ready() const { return FJoystick != nullptr; }
  const std::string& Error() const { return FError; }
  // button is the kit's 1-based number, as ButtonID counts; any thread.
  void Set(int button, bool down);

 private:
  int FIndex = -1;
  void* FJoystick = nullptr;
  std::string FError;
};

}  // namespace pw::test
