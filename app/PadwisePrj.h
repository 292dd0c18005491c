// The program's entry, for every platform: the platform's main builds the Platform and
// calls this.
#pragma once

#include "platform/platform.h"

namespace pw {

// Brings a running copy forward and ends, or runs Padwise until its window closes. Always 0.
int PadwisePrj(const Platform& platform);

}  // namespace pw
