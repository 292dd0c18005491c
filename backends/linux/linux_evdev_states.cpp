#include "backends/linux/linux_evdev_states.h"

#include <cmath>
#include <cstdlib>

namespace pw {
namespace {

constexpr int kAxisMin = -32768;
constexpr int kAxisMax = 32767;
// SDL's hat values, by axis position (0 negative, 1 centred, 2 positive): [y][x].
constexpr std::uint8_t kHatPosition[3][3] = {{9, 1, 3}, {8, 0, 2}, {12, 4, 6}};

bool DigitalHat(const input_absinfo* x, const input_absinfo* y, bool hint) {
  if (x == nullptr && y == nullptr) return false;
  if (hint) return true;
  const auto unit = [](const input_absinfo* a) {
    return a == nullptr || (a->minimum == -1 && a->maximum == 1);
  };
  if (unit(x) && unit(y)) return true;
  const auto bare = [](const input_absinfo* a) {
    return a == nullptr || (a->fuzz == 0 && a->flat == 0 && a->resolution == 0);
  };
  return bare(x) && bare(y);
}

}  // namespace

LinuxEvdevStates::LinuxEvdevStates(const EvdevCapabilities& caps) {
  FKeyIndex.fill(0xFF);
  FAbsIndex.fill(0xFF);
  // Buttons: the joystick codes first, then those below them. SDL keeps the index in a byte.
  const auto addKey = [this](int code) {
    FKeyIndex[code] = static_cast<std::uint8_t>(FButtons);
    FHasKey[code] = true;
    ++FButtons;
  };
  for (int i = BTN_JOYSTICK; i < KEY_MAX; ++i)
    if (caps.keys[i]) addKey(i);
  for (int i = 0; i < BTN_JOYSTICK; ++i)
    if (caps.keys[i]) addKey(i);

  for (int i = ABS_HAT0X; i <= ABS_HAT3Y; i += 2) {
    const input_absinfo* x = caps.abs[i] ? &caps.absinfo[i] : nullptr;
    const input_absinfo* y = caps.abs[i + 1] ? &caps.absinfo[i + 1] : nullptr;
    if (!DigitalHat(x, y, caps.digitalHats)) continue;
    const int hat = (i - ABS_HAT0X) / 2;
    FHatNumber[hat] = FHats;
    FHasHat[hat] = true;
    HatCorrect& correct = FHatCorrect[hat];
    correct.deadzones = caps.hatDeadzones;
    correct.minimum[0] = x != nullptr ? x->minimum : -1;
    correct.maximum[0] = x != nullptr ? x->maximum : 1;
    correct.minimum[1] = y != nullptr ? y->minimum : -1;
    correct.maximum[1] = y != nullptr ? y->maximum : 1;
    ++FHats;
  }

  // SDL skips the codes of digital hats by has_hat[(code - ABS_HAT0X) / 2], for every code: for
  // a code outside the hats that reads the fields beside has_hat in SDL's record, which at
  // that moment hold 0 (before the hat indices), the hat indices, and past has_hat each hat's
  // correction (deadzones flag, minimum x and y, maximum x and y).
  const auto skipped = [this](int code) {
    const int k = (code - ABS_HAT0X) / 2;
    if (k >= 0 && k < 4) return FHasHat[k];
    if (k < -4) return false;
    if (k < 0) return FHatNumber[k + 4] != 0;
    const int field = k - 4;
    if (field >= 20) return false;
    const HatCorrect& correct = FHatCorrect[field / 5];
    if (!FHasHat[field / 5]) return false;
    const int values[5] = {correct.deadzones ? 1 : 0, correct.minimum[0], correct.minimum[1],
                           correct.maximum[0], correct.maximum[1]};
    return values[field % 5] != 0;
  };
  for (int i = 0; i < ABS_MAX; ++i) {
    if (skipped(i) || !caps.abs[i]) continue;
    const input_absinfo& info = caps.absinfo[i];
    AxisCorrect& correct = FAxisCorrect[i];
    FAbsIndex[i] = static_cast<std::uint8_t>(FAxes);
    FHasAbs[i] = true;
    correct.minimum = info.minimum;
    correct.maximum = info.maximum;
    if (correct.minimum != correct.maximum) {
      if (caps.axisDeadzones) {
        correct.deadzones = true;
        correct.coef[0] = (info.maximum + info.minimum) - 2 * info.flat;
        correct.coef[1] = (info.maximum + info.minimum) + 2 * info.flat;
        const int t = (info.maximum - info.minimum) - 4 * info.flat;
        correct.coef[2] = t != 0 ? (1 << 28) / t : 0;
      } else {
        const auto valueRange = static_cast<float>(correct.maximum - correct.minimum);
        const auto outputRange = static_cast<float>(kAxisMax - kAxisMin);
        correct.scale = outputRange / valueRange;
      }
    }
    ++FAxes;
  }
  FState.dwSize = sizeof FState;
  FState.dwPOV = JOY_POVCENTERED;
}

int LinuxEvdevStates::Corrected(int code, int value) const {
  const AxisCorrect& correct = FAxisCorrect[code];
  if (correct.minimum != correct.maximum) {
    if (correct.deadzones) {
      value *= 2;
      if (value > correct.coef[0]) {
        if (value < correct.coef[1]) return 0;
        value -= correct.coef[1];
      } else {
        value -= correct.coef[0];
      }
      // As SDL's int arithmetic on this machine: the product wraps.
      value =
          static_cast<int>(static_cast<unsigned>(value) * static_cast<unsigned>(correct.coef[2]));
      value >>= 13;
    } else {
      const float scaled = static_cast<float>(value - correct.minimum) * correct.scale;
      const float shifted = scaled + static_cast<float>(kAxisMin);
      value = static_cast<int>(std::floor(shifted + 0.5f));
    }
  }
  if (value < kAxisMin) return kAxisMin;
  if (value > kAxisMax) return kAxisMax;
  return value;
}

// SDL_PrivateJoystickAxis: small moves from the value at the open are not taken until the
// axis first moves further (jitter), and an axis that opened at an end takes its first value
// near the middle as its start (a trigger).
void LinuxEvdevStates::Axis(int code, int raw) {
  const int index = FAbsIndex[code];
  if (!FHasAbs[code] || index >= FAxes) return;
  const auto value = static_cast<std::int16_t>(Corrected(code, raw));
  SdlAxisRecord& axis = FAxis[index];
  if (!axis.hasInitial || (!axis.hasSecond && (axis.initial <= -32767 || axis.initial == 32767) &&
                           std::abs(value) < kAxisMax / 4)) {
    axis.initial = value;
    axis.value = value;
    axis.hasInitial = true;
  } else if (value == axis.value) {
    return;
  } else {
    axis.hasSecond = true;
  }
  if (!axis.sent) {
    if (std::abs(value - axis.value) <= kAxisMax / 80) return;
    axis.sent = true;
  }
  axis.value = value;
}

void LinuxEvdevStates::Hat(int hat, int axis, int value) {
  HatCorrect& correct = FHatCorrect[hat];
  int position = 1;
  if (value < 0) {
    if (value <= correct.minimum[axis]) {
      correct.minimum[axis] = value;
      position = 0;
    } else if (!correct.deadzones || value < correct.minimum[axis] / 3) {
      position = 0;
    }
  } else if (value > 0) {
    if (value >= correct.maximum[axis]) {
      correct.maximum[axis] = value;
      position = 2;
    } else if (!correct.deadzones || value > correct.maximum[axis] / 3) {
      position = 2;
    }
  }
  const int number = FHatNumber[hat];
  if (position == FHatAxis[number][axis]) return;
  FHatAxis[number][axis] = position;
  FHatValue[number] = kHatPosition[FHatAxis[number][1]][FHatAxis[number][0]];
}

void LinuxEvdevStates::Button(int code, int value) {
  if (code < 0 || code >= KEY_MAX) return;
  // SDL takes the value as a byte, and only 0 and 1 of it.
  const auto state = static_cast<std::uint8_t>(value);
  if (state > 1) return;
  const int index = FKeyIndex[code];
  if (index >= FButtons) return;
  FButtonDown[index] = state;
}

// PollAllValues: every axis, every digital hat, every button, from the ioctls.
void LinuxEvdevStates::Poll(const EvdevSnapshot& now) {
  for (int i = ABS_X; i < ABS_MAX; ++i)
    if (FHasAbs[i]) Axis(i, now.abs[i]);
  for (int i = ABS_HAT0X; i <= ABS_HAT3Y; ++i) {
    const int hat = (i - ABS_HAT0X) / 2;
    if (FHasHat[hat]) Hat(hat, (i - ABS_HAT0X) % 2, now.abs[i]);
  }
  for (int i = 0; i < KEY_MAX; ++i)
    if (FHasKey[i]) FButtonDown[FKeyIndex[i]] = now.keys[i] ? 1 : 0;
}

void LinuxEvdevStates::Start(const EvdevSnapshot& now, const SdlAxisRecord* records) {
  for (int i = 0; i < kMaxAxes; ++i)
    FAxis[i] = records != nullptr && i < FAxes ? records[i] : SdlAxisRecord{};
  for (auto& hat : FHatAxis) hat = {1, 1};
  FHatValue.fill(0);
  FButtonDown.fill(0);
  FRecovering = false;
  Poll(now);
  Take();
}

void LinuxEvdevStates::Resync(const EvdevSnapshot& now) {
  Poll(now);
  Take();
}

LinuxEvdevStates::Step LinuxEvdevStates::Feed(const input_event& event) {
  const int code = event.code;
  if (event.type == EV_SYN && code == SYN_DROPPED) {
    // The frame so far and what follows until the next report are lost: the resync after
    // it sets every value they could have touched.
    FRecovering = true;
    return Step::None;
  }
  if (FRecovering) {
    if (event.type != EV_SYN || code != SYN_REPORT) return Step::None;
    FRecovering = false;
    return Step::Resync;
  }
  switch (event.type) {
    case EV_KEY:
      Button(code, event.value);
      break;
    case EV_ABS:
      if (code >= ABS_HAT0X && code <= ABS_HAT3Y && FHasHat[(code - ABS_HAT0X) / 2]) {
        Hat((code - ABS_HAT0X) / 2, code % 2, event.value);
      } else if (code < ABS_MAX) {
        Axis(code, event.value);
      }
      break;
    case EV_SYN:
      if (code == SYN_REPORT && Take()) return Step::State;
      break;
    default:
      break;
  }
  return Step::None;
}

bool LinuxEvdevStates::Take() {
  JOYINFOEX next = FState;
  DWORD* positions[6] = {&next.dwXpos, &next.dwYpos, &next.dwZpos,
                         &next.dwRpos, &next.dwUpos, &next.dwVpos};
  for (int i = 0; i < 6; ++i) *positions[i] = i < FAxes ? ScaledAxis(FAxis[i].value) : 0;
  DWORD buttons = 0;
  DWORD pressed = 0;
  for (int i = 0; i < FButtons && i < 32; ++i) {
    if (FButtonDown[i] == 0) continue;
    buttons |= DWORD{1} << i;
    ++pressed;
  }
  next.dwButtons = buttons;
  next.dwButtonNumber = pressed;
  next.dwPOV = FHats > 0 ? kPovOfHat[FHatValue[0] & 0xF] : JOY_POVCENTERED;
  const bool changed = next.dwXpos != FState.dwXpos || next.dwYpos != FState.dwYpos ||
                       next.dwZpos != FState.dwZpos || next.dwRpos != FState.dwRpos ||
                       next.dwUpos != FState.dwUpos || next.dwVpos != FState.dwVpos ||
                       next.dwButtons != FState.dwButtons || next.dwPOV != FState.dwPOV;
  FState = next;
  return changed;
}

}  // namespace pw
