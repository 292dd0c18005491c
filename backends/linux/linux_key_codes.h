// Windows virtual-key codes and Linux input-event key codes: the one fixed table between
// them (US key positions), and the PC set-1 scan code of each Linux key.
#pragma once

#include "platform/wintypes.h"

namespace pw {

// The Linux key code at the US position of virtual key vk; 0 when vk names no key.
unsigned UsKeyOfVk(BYTE vk);

// The set-1 scan code Windows reports for the key, without the E0 prefix of extended keys
// (so Home gives 71, as on the keypad); 0 for a key set 1 has no code for.
UINT Set1ScanOfKey(unsigned key);

// Letters, digits and the OEM punctuation keys: the keys a layout may relabel.
bool IsCharacterVk(BYTE vk);

}  // namespace pw
