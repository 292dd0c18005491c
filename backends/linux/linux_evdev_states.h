// The states of a joystick as SDL 2.26 makes them of its evdev node's events, folded from the
// events alone: which key codes are buttons and in which order, which absolute axes are axes
// and which make hats, the scaling to -32768..32767 and SDL's own filters. Pure: the node's
// capabilities and states come in, position-read states go out, so it is tested by tables.
#pragma once

#include <linux/input.h>

#include <array>
#include <bitset>
#include <cstdint>

#include "platform/wintypes.h"

namespace pw {

// Indexed by SDL's hat bits: up 1, right 2, down 4, left 8.
inline constexpr DWORD kPovOfHat[16] = {
    JOY_POVCENTERED,
    0,
    9000,
    4500,
    18000,
    JOY_POVCENTERED,
    13500,
    JOY_POVCENTERED,
    27000,
    31500,
    JOY_POVCENTERED,
    JOY_POVCENTERED,
    22500,
    JOY_POVCENTERED,
    JOY_POVCENTERED,
    JOY_POVCENTERED,
};

// SDL's axis value as a position: 0..65535.
inline DWORD ScaledAxis(std::int16_t value) {
  return static_cast<DWORD>(static_cast<int>(value) + 32768);
}

// What the node tells of itself (EVIOCGBIT, EVIOCGABS), and the hints SDL reads as it opens
// the device. An absolute code whose EVIOCGABS failed is left out of abs.
struct EvdevCapabilities {
  std::bitset<KEY_CNT> keys;
  std::bitset<ABS_CNT> abs;
  std::array<input_absinfo, ABS_CNT> absinfo{};
  bool digitalHats = false;    // SDL_HINT_LINUX_DIGITAL_HATS
  bool hatDeadzones = true;    // SDL_HINT_LINUX_HAT_DEADZONES
  bool axisDeadzones = false;  // SDL_HINT_LINUX_JOYSTICK_DEADZONES
};

// The device's state as its ioctls read it: EVIOCGKEY, and each EVIOCGABS's value.
struct EvdevSnapshot {
  std::bitset<KEY_CNT> keys;
  std::array<std::int32_t, ABS_CNT> abs{};
};

// SDL's record of one axis (SDL_JoystickGetAxisInitialState, SDL_JoystickGetAxis): until the
// axis first moves more than a little from the value it had when SDL opened the device, SDL
// reads it as that value.
struct SdlAxisRecord {
  bool hasInitial = false;
  bool hasSecond = false;
  bool sent = false;
  std::int16_t initial = 0;
  std::int16_t value = 0;
};

class LinuxEvdevStates {
 public:
  static constexpr int kMaxAxes = ABS_CNT;
  enum class Step {
    None,    // nothing to take
    State,   // a frame ended with a state that differs from the last one: State()
    Resync,  // events were dropped: read the device, once the node is read empty, for Resync
  };

  // The device as SDL configures it when it opens it (ConfigJoystick).
  explicit LinuxEvdevStates(const EvdevCapabilities& caps);

  int Buttons() const { return FButtons; }
  int Axes() const { return FAxes; }
  int Hats() const { return FHats; }

  // Begins at the device's state now. records: SDL's record of each of its Axes() axes where
  // SDL has the device open already; null as SDL does at its own open.
  void Start(const EvdevSnapshot& now, const SdlAxisRecord* records);
  // One event of the node, in order.
  Step Feed(const input_event& event);
  // After Step::Resync: the device's state read later; State() is that state. The frames fed
  // in between follow on from the state before the loss.
  void Resync(const EvdevSnapshot& now);
  // The last whole state: the six positions, the button word, the count of buttons down and
  // the point of view, as the driver's position read fills them.
  const JOYINFOEX& State() const { return FState; }
  // Between a SYN_DROPPED and the report after it: State() is older than the device.
  bool Recovering() const { return FRecovering; }

 private:
  struct AxisCorrect {
    bool deadzones = false;
    int coef[3] = {0, 0, 0};
    int minimum = 0;
    int maximum = 0;
    float scale = 0;
  };
  struct HatCorrect {
    bool deadzones = false;
    int minimum[2] = {-1, -1};
    int maximum[2] = {1, 1};
  };

  int Corrected(int code, int value) const;
  void Axis(int code, int value);
  void Hat(int hat, int axis, int value);
  void Button(int code, int value);
  void Poll(const EvdevSnapshot& now);
  // The state of the moment as a position read; true when it differs from FState.
  bool Take();

  std::array<std::uint8_t, KEY_CNT> FKeyIndex{};
  std::bitset<KEY_CNT> FHasKey;
  std::array<std::uint8_t, ABS_CNT> FAbsIndex{};
  std::bitset<ABS_CNT> FHasAbs;
  std::array<AxisCorrect, ABS_CNT> FAxisCorrect{};
  std::array<bool, 4> FHasHat{};
  std::array<int, 4> FHatNumber{};
  std::array<HatCorrect, 4> FHatCorrect{};
  int FButtons = 0;
  int FAxes = 0;
  int FHats = 0;

  // SDL's state of the device.
  std::array<std::uint8_t, KEY_CNT> FButtonDown{};
  std::array<SdlAxisRecord, ABS_CNT> FAxis{};
  std::array<std::array<int, 2>, 4> FHatAxis{};
  std::array<std::uint8_t, 4> FHatValue{};

  bool FRecovering = false;  // after SYN_DROPPED, until the next SYN_REPORT
  JOYINFOEX FState{};
};

}  // namespace pw
