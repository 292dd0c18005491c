// SDL 2.26, told not to use udev, finds joysticks by an inotify watch of /dev/input; the
// driver's own watch asks for the same notices, so a wake on it is a notice SDL has too.
#pragma once

#include <sys/inotify.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace pw {

// What SDL's watch asks for.
inline constexpr std::uint32_t kNodeChanges = IN_CREATE | IN_DELETE | IN_MOVE | IN_ATTRIB;

// SDL reads its watch with one read() of 4096 bytes an update; the kernel hands out whole
// notices only, so a read of a longer backlog may stop short by up to the longest notice.
inline constexpr std::size_t kSdlNoticesRead = 4096 - (sizeof(inotify_event) + NAME_MAX + 1);

// How many updates have SDL read `noticed` bytes of notices (at least one).
constexpr std::size_t SdlUpdatesToRead(std::size_t noticed) {
  return 1 + noticed / kSdlNoticesRead;
}

}  // namespace pw
