// Pump's updates take in every notice SDL's watch holds: a backlog of notices, read as SDL
// 2.26 reads its watch (one read() of 4096 bytes an update, whole notices only), is empty
// after SdlUpdatesToRead of its size.
#include "backends/linux/linux_node_notices.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pw {
namespace {

// A notice's size for a name of `length` bytes: the kernel pads the name and its NUL to a
// multiple of the header's size.
std::size_t Notice(std::size_t length) {
  constexpr std::size_t kHeader = sizeof(inotify_event);
  return kHeader + (length + 1 + kHeader - 1) / kHeader * kHeader;
}

// How many of SDL's reads a backlog takes.
std::size_t ReadsOf(const std::vector<std::size_t>& notices) {
  std::size_t reads = 0;
  for (std::size_t next = 0; next < notices.size(); ++reads) {
    std::size_t got = 0;
    while (next < notices.size() && got + notices[next] <= 4096) got += notices[next++];
  }
  return reads;
}

std::vector<std::size_t> Repeat(const std::vector<std::size_t>& pattern, int times) {
  std::vector<std::size_t> notices;
  for (int i = 0; i < times; ++i) notices.insert(notices.end(), pattern.begin(), pattern.end());
  return notices;
}

TEST(LinuxNodeNoticesTest, TheUpdatesForABacklogReadItAll) {
  const std::size_t event = Notice(std::string("event12").size());
  const std::size_t longest = Notice(NAME_MAX);
  std::vector<std::size_t> shortThenLongest = Repeat({longest}, 15);
  shortThenLongest.insert(shortThenLongest.begin(), event);
  const struct {
    const char* what;
    std::vector<std::size_t> notices;
  } cases[] = {
      {"none", {}},
      {"one plug", {event, event, event}},
      {"one buffer of short names, exactly", Repeat({event}, 4096 / 32)},
      {"one more than a buffer", Repeat({event}, 4096 / 32 + 1)},
      {"longest names", Repeat({longest}, 40)},
      // Each read stops some 250 bytes short: a count of whole buffers falls behind.
      {"a short name before fifteen longest", Repeat(shortThenLongest, 16)},
  };
  ASSERT_EQ(event, 32u);
  for (const auto& c : cases) {
    std::size_t bytes = 0;
    for (std::size_t size : c.notices) bytes += size;
    EXPECT_GE(SdlUpdatesToRead(bytes), ReadsOf(c.notices)) << c.what << ", " << bytes << " bytes";
  }
}

}  // namespace
}  // namespace pw
