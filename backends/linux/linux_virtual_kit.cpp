/*
 * Attaches an SDL virtual joystick, opens it to press its buttons, and undoes both in reverse
 * order on destruction.
 */
#include "backends/linux/linux_virtual_kit.h"

#include <SDL.h>

namespace pw::test {

VirtualKit::VirtualKit(int buttons, int axes) {
  // Set before SDL starts, so that SDL leaves the process's own SIGINT and SIGTERM handling alone.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    FError = SDL_GetError();
    return;
  }
  FIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, 0);
  if (FIndex >= 0) FJoystick = SDL_JoystickOpen(FIndex);
  if (FJoystick == nullptr) FError = SDL_GetError();
}

VirtualKit::~VirtualKit() {
  if (FJoystick != nullptr) SDL_JoystickClose(static_cast<SDL_Joystick*>(FJoystick));
  if (FIndex >= 0) SDL_JoystickDetachVirtual(FIndex);
  if (FError.empty() || FIndex >= 0) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void VirtualKit::Set(int button, bool down) {
  // SDL counts buttons from 0, so button 1 is SDL's 0.
  SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(FJoystick), button - 1,
                               down ? SDL_PRESSED : SDL_RELEASED);
}

}  // namespace pw::test
