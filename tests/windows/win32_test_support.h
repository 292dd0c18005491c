// What the Windows backend tests share: whether this runs under Wine, and names no other
// test program running at the same time uses.
#pragma once

#include <string>

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

namespace pw::test {

inline bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// ctest runs every test in a process of its own, many at once.
inline std::string Unique(const std::string& stem) {
  return stem + "-" + std::to_string(::GetCurrentProcessId());
}

}  // namespace pw::test
