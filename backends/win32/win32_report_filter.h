// Raw input of a device that sends its state over and over (some pads report at a fixed rate
// whether or not anything changed): only a report that differs from that device's last one
// is news to a waiting worker. Compared whole, per device: a device with several reports of
// its own ids makes every report news, which costs a read and loses nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

namespace pw::win32 {

class ReportFilter {
 public:
  // True when the device's report differs from its last one, or is its first.
  bool Changed(const void* device, const unsigned char* data, std::size_t size) {
    std::vector<unsigned char>& last = FLast[device];
    if (last.size() == size && (size == 0 || std::equal(last.begin(), last.end(), data)))
      return false;
    last.assign(data, data + size);
    return true;
  }
  // Devices came or went: a handle may name another device now.
  void Forget() { FLast.clear(); }

 private:
  std::map<const void*, std::vector<unsigned char>> FLast;
};

}  // namespace pw::win32
