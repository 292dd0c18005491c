#include "backends/linux/linux_joystick.h"

#include <SDL.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace pw {
namespace {

constexpr UINT kMaxJoysticks = 16;
constexpr UINT kMaxAxes = 6;
constexpr UINT kMaxButtons = 32;

// Indexed by SDL's hat bits: up 1, right 2, down 4, left 8.
constexpr DWORD kPovOfHat[16] = {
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

DWORD ScaledAxis(Sint16 value) {
  return static_cast<DWORD>(static_cast<int>(value) + 32768);
}

}  // namespace

struct LinuxJoystickDriver::Impl {
  // Its own lock: SDL may call the watch while `mutex` is held by the same thread.
  std::mutex changedMutex;
  std::function<void()> changed;
  int nodesFd = -1;

  static int Watch(void* userdata, SDL_Event* event) {
    if (event->type != SDL_JOYDEVICEADDED && event->type != SDL_JOYDEVICEREMOVED) return 0;
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard lock(self->changedMutex);
    if (self->changed) self->changed();
    return 0;
  }

  std::mutex mutex;
  bool started = false;
  std::string error;
  std::array<SDL_Joystick*, kMaxJoysticks> open{};
  // The SDL instance each number stands for, -1 when free. SDL renumbers its indices on
  // every removal; numbers here, as winmm's, stay put while their device is attached.
  std::array<SDL_JoystickID, kMaxJoysticks> instance = MakeFree();

  static std::array<SDL_JoystickID, kMaxJoysticks> MakeFree() {
    std::array<SDL_JoystickID, kMaxJoysticks> free;
    free.fill(-1);
    return free;
  }

  // Frees the numbers of devices that went and gives each new device the lowest free
  // number, new devices in SDL's order.
  void Renumber() {
    const int count = SDL_NumJoysticks();
    for (UINT n = 0; n < kMaxJoysticks; ++n) {
      if (instance[n] < 0) continue;
      bool attached = false;
      for (int i = 0; i < count && !attached; ++i)
        attached = SDL_JoystickGetDeviceInstanceID(i) == instance[n];
      if (attached) continue;
      if (open[n] != nullptr) SDL_JoystickClose(open[n]);
      open[n] = nullptr;
      instance[n] = -1;
    }
    for (int i = 0; i < count; ++i) {
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      if (id < 0 || std::find(instance.begin(), instance.end(), id) != instance.end()) continue;
      const auto free = std::find(instance.begin(), instance.end(), -1);
      if (free == instance.end()) break;  // more than sixteen: the rest wait for a number
      *free = id;
    }
  }

  static int IndexOf(SDL_JoystickID id) {
    for (int i = 0, count = SDL_NumJoysticks(); i < count; ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
  }

  // Brings SDL's device list and states up to date and returns device n, opening it the
  // first time it is asked for. Null when there is none.
  SDL_Joystick* Device(UINT n) {
    SDL_JoystickUpdate();
    // Device events only tell that the list changed; Renumber looks at the list itself.
    SDL_Event events[8];
    while (SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED) > 0) {
    }
    Renumber();
    SDL_Joystick*& joystick = open[n];
    if (joystick != nullptr && !SDL_JoystickGetAttached(joystick)) {
      SDL_JoystickClose(joystick);
      joystick = nullptr;
    }
    if (joystick == nullptr && instance[n] >= 0) {
      const int index = IndexOf(instance[n]);
      if (index >= 0) joystick = SDL_JoystickOpen(index);
      if (joystick != nullptr)
        SDL_JoystickUpdate();  // a new handle's state comes with the next update
    }
    return joystick;
  }
};

LinuxJoystickDriver::LinuxJoystickDriver() : FImpl(std::make_unique<Impl>()) {
  // SDL's SIGINT/SIGTERM handlers would turn the signals into events nobody reads, and the
  // program would no longer end on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    FImpl->error = std::string("SDL: Failed to start the joystick subsystem: ") + SDL_GetError();
    return;
  }
  FImpl->started = true;
  SDL_AddEventWatch(&Impl::Watch, FImpl.get());
  FImpl->nodesFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FImpl->nodesFd >= 0 &&
      inotify_add_watch(FImpl->nodesFd, "/dev/input", IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
    close(FImpl->nodesFd);
    FImpl->nodesFd = -1;
  }
  // States are read directly; queued input events would only pile up.
  for (Uint32 type : {SDL_JOYAXISMOTION, SDL_JOYBALLMOTION, SDL_JOYHATMOTION, SDL_JOYBUTTONDOWN,
                      SDL_JOYBUTTONUP, SDL_JOYBATTERYUPDATED})
    SDL_EventState(type, SDL_IGNORE);
}

LinuxJoystickDriver::~LinuxJoystickDriver() {
  if (!FImpl->started) return;
  SDL_DelEventWatch(&Impl::Watch, FImpl.get());
  if (FImpl->nodesFd >= 0) close(FImpl->nodesFd);
  for (SDL_Joystick* joystick : FImpl->open)
    if (joystick != nullptr) SDL_JoystickClose(joystick);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

const std::string& LinuxJoystickDriver::Error() const {
  return FImpl->error;
}

void LinuxJoystickDriver::SetOnDevicesChanged(std::function<void()> changed) {
  std::lock_guard lock(FImpl->changedMutex);
  FImpl->changed = std::move(changed);
}

int LinuxJoystickDriver::DeviceNodesFd() const {
  return FImpl->nodesFd;
}

void LinuxJoystickDriver::Pump() {
  if (FImpl->nodesFd >= 0) {
    alignas(inotify_event) char buffer[4096];
    while (read(FImpl->nodesFd, buffer, sizeof buffer) > 0) {
    }
  }
  std::lock_guard lock(FImpl->mutex);
  if (FImpl->started) SDL_JoystickUpdate();
}

MMRESULT LinuxJoystickDriver::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  if (pji == nullptr || pji->dwSize != sizeof(JOYINFOEX) || uJoyID >= kMaxJoysticks)
    return JOYERR_PARMS;
  std::lock_guard lock(FImpl->mutex);
  if (!FImpl->started) return MMSYSERR_NODRIVER;
  SDL_Joystick* joystick = FImpl->Device(uJoyID);
  if (joystick == nullptr) return JOYERR_UNPLUGGED;

  DWORD* axes[kMaxAxes] = {&pji->dwXpos, &pji->dwYpos, &pji->dwZpos,
                           &pji->dwRpos, &pji->dwUpos, &pji->dwVpos};
  const int num_axes = SDL_JoystickNumAxes(joystick);
  for (int i = 0; i < static_cast<int>(kMaxAxes); ++i)
    *axes[i] = i < num_axes ? ScaledAxis(SDL_JoystickGetAxis(joystick, i)) : 0;

  const int num_buttons = std::min(SDL_JoystickNumButtons(joystick), static_cast<int>(kMaxButtons));
  DWORD buttons = 0;
  DWORD pressed = 0;
  for (int i = 0; i < num_buttons; ++i) {
    if (SDL_JoystickGetButton(joystick, i) == 0) continue;
    buttons |= DWORD{1} << i;
    ++pressed;
  }
  pji->dwButtons = buttons;
  pji->dwButtonNumber = pressed;
  pji->dwPOV = SDL_JoystickNumHats(joystick) > 0 ? kPovOfHat[SDL_JoystickGetHat(joystick, 0) & 0xF]
                                                 : JOY_POVCENTERED;
  return JOYERR_NOERROR;
}

MMRESULT LinuxJoystickDriver::joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) {
  if (pjc == nullptr || cbjc != sizeof(JOYCAPSA) || uJoyID >= kMaxJoysticks) return JOYERR_PARMS;
  std::lock_guard lock(FImpl->mutex);
  if (!FImpl->started) return MMSYSERR_NODRIVER;
  SDL_Joystick* joystick = FImpl->Device(uJoyID);
  if (joystick == nullptr) return JOYERR_UNPLUGGED;

  JOYCAPSA caps{};
  caps.wMid = SDL_JoystickGetVendor(joystick);
  caps.wPid = SDL_JoystickGetProduct(joystick);
  if (const char* name = SDL_JoystickName(joystick))
    std::strncpy(caps.szPname, name, sizeof caps.szPname - 1);
  for (UINT* max : {&caps.wXmax, &caps.wYmax, &caps.wZmax, &caps.wRmax, &caps.wUmax, &caps.wVmax})
    *max = 65535;
  const UINT num_axes = static_cast<UINT>(std::clamp(SDL_JoystickNumAxes(joystick), 0, 6));
  caps.wNumAxes = num_axes;
  caps.wMaxAxes = kMaxAxes;
  caps.wNumButtons = static_cast<UINT>(
      std::clamp(SDL_JoystickNumButtons(joystick), 0, static_cast<int>(kMaxButtons)));
  caps.wMaxButtons = kMaxButtons;
  if (num_axes >= 3) caps.wCaps |= JOYCAPS_HASZ;
  if (num_axes >= 4) caps.wCaps |= JOYCAPS_HASR;
  if (num_axes >= 5) caps.wCaps |= JOYCAPS_HASU;
  if (num_axes >= 6) caps.wCaps |= JOYCAPS_HASV;
  if (SDL_JoystickNumHats(joystick) > 0) caps.wCaps |= JOYCAPS_HASPOV;
  *pjc = caps;
  return JOYERR_NOERROR;
}

}  // namespace pw
