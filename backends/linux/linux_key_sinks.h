// Where synthesised key transitions go: a uinput virtual keyboard, or the X server through
// XTest. Both take Linux key codes.
#pragma once

#include <memory>
#include <string>

#include "platform/problem_report.h"

namespace pw {

class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void Key(unsigned code, bool down) = 0;
};

// One virtual keyboard on the uinput device at path (normally /dev/uinput). Null when it
// cannot be made; *error then holds the system's reason ("Permission denied").
std::unique_ptr<KeySink> MakeUinputSink(const std::string& path, std::string* error);

// Fake key events on the X display (empty: $DISPLAY) through XTest. Null when there is no
// such display or it lacks XTest. report hears, once, that the X server refused a key.
std::unique_ptr<KeySink> MakeXTestSink(const std::string& display, std::string* error,
                                       ProblemReport report = {});

}  // namespace pw
