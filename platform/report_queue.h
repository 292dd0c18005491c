// The states one device reported that the polling worker has not read yet, oldest first, as a
// position read gives them. Bounded, with no allocation: a kit that floods or a worker held
// behind a rescan cannot make it grow. Not locked: its owner guards it where two threads use it.
#pragma once

#include <array>
#include <cstddef>

#include "platform/wintypes.h"

namespace pw {

// Copies what a reported state holds (the six positions, the button word, the count of
// buttons down, the point of view), as a position read fills them; the rest of *to stays.
void CopyReportedState(const JOYINFOEX& from, JOYINFOEX* to);
// The six axis positions alone.
void CopyReportedAxes(const JOYINFOEX& from, JOYINFOEX* to);

class ReportQueue {
 public:
  static constexpr std::size_t kCapacity = 32;

  // Empties the queue; before is the state the device was in, which the first state pushed
  // follows (all buttons up where it is not known).
  void Clear(const JOYINFOEX& before = JOYINFOEX{});
  // Appends a state. Past the bound the newest state is still kept: the oldest state that
  // changes no button and no point of view from the one before it is dropped (only an axis
  // position in between is lost); where every state changes a button, the two oldest become
  // one, in which each button keeps its change of the first (a press and its release are
  // never both lost: the release then shows with a later state, at the latest the newest).
  void Push(const JOYINFOEX& state);
  // Moves the oldest state's positions, buttons, count of buttons down and point of view into
  // *out; false, with *out untouched, when the queue is empty.
  bool Pop(JOYINFOEX* out);

  std::size_t Size() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // States dropped or merged past the bound since the last Clear.
  std::size_t Merged() const { return FMerged; }

 private:
  JOYINFOEX& At(std::size_t i) { return FRing[(FHead + i) % kCapacity]; }
  void EraseAt(std::size_t i);

  std::array<JOYINFOEX, kCapacity> FRing{};
  std::size_t FHead = 0;
  std::size_t FCount = 0;
  std::size_t FMerged = 0;
  JOYINFOEX FBefore{};  // the state before the oldest queued: the last popped, or Clear's
};

}  // namespace pw
