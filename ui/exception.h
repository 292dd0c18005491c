// The exceptions the platform's classes raise; their message is what the error box shows.
#pragma once

#include <stdexcept>
#include <string>

namespace pw {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

}  // namespace pw
