// A keyboard that records every synthesised key event, with a US layout behind VkKeyScanA and
// MapVirtualKeyA whose entries a test can override.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <vector>

#include "platform/keyboard.h"
#include "platform/wintypes.h"

namespace pw {

struct SimKeyEvent {
  BYTE bVk;
  BYTE bScan;
  DWORD dwFlags;
  ULONG_PTR dwExtraInfo;

  static SimKeyEvent Down(BYTE vk, BYTE scan) { return {vk, scan, 0, 0}; }
  static SimKeyEvent Up(BYTE vk, BYTE scan) { return {vk, scan, KEYEVENTF_KEYUP, 0}; }
  friend bool operator==(const SimKeyEvent&, const SimKeyEvent&) = default;
};
std::ostream& operator<<(std::ostream& os, const SimKeyEvent& e);

class SimKeyboard : public KeyboardDriver {
 public:
  SimKeyboard();

  void keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR dwExtraInfo) override;
  SHORT VkKeyScanA(char ch) override;
  UINT MapVirtualKeyA(UINT uCode, UINT uMapType) override;

  // Layout overrides; -1 makes a character one that no key types.
  void SetVkKeyScan(BYTE ch, SHORT result);
  void SetScanCode(BYTE vk, UINT scan);
  void ResetLayout();

  std::vector<SimKeyEvent> Events() const;
  std::size_t EventCount() const;
  // Keeps the capacity, so that a reserved recorder does not allocate per event.
  void Clear();
  void Reserve(std::size_t events);

  unsigned VkKeyScanCalls() const { return FVkKeyScanCalls.load(std::memory_order_relaxed); }
  unsigned MapVirtualKeyCalls() const { return FMapCalls.load(std::memory_order_relaxed); }

  // The US layout's answers, without overrides.
  static SHORT UsVkKeyScan(BYTE ch);
  static UINT UsScanCode(BYTE vk);

 private:
  mutable std::mutex FMutex;
  std::vector<SimKeyEvent> FEvents;
  std::array<std::atomic<SHORT>, 256> FVkKeyScan;
  std::array<std::atomic<UINT>, 256> FScanCode;
  std::atomic<unsigned> FVkKeyScanCalls{0};
  std::atomic<unsigned> FMapCalls{0};
};

}  // namespace pw
