// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include <dbt.h>
// clang-format on
#include <algorithm>
#include <vector>

#include "backends/win32/win32_device_notices.h"

namespace pw::win32 {

std::vector<::HANDLE> PresentDevices() {
  std::vector<::RAWINPUTDEVICELIST> list;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ::UINT count = 0;
    if (::GetRawInputDeviceList(nullptr, &count, sizeof(::RAWINPUTDEVICELIST)) != 0) break;
    list.resize(count + 4);  // room for one that arrives in between
    ::UINT size = static_cast<::UINT>(list.size());
    const ::UINT got = ::GetRawInputDeviceList(list.data(), &size, sizeof(::RAWINPUTDEVICELIST));
    if (got != static_cast<::UINT>(-1)) {
      list.resize(got);
      break;
    }
    list.clear();
  }
  std::vector<::HANDLE> handles;
  for (const ::RAWINPUTDEVICELIST& d : list) handles.push_back(d.hDevice);
  return handles;
}

void RollCall::Take() {
  FPresent = PresentDevices();
}

bool RollCall::IsNews(::WPARAM wp, ::LPARAM lp) {
  const auto device = reinterpret_cast<::HANDLE>(lp);
  const auto known = std::find(FPresent.begin(), FPresent.end(), device);
  if (known == FPresent.end()) return true;
  if (wp != GIDC_ARRIVAL) {
    FPresent.erase(known);
    return true;
  }
  return false;
}

bool IsDeviceNotice(::UINT msg, ::WPARAM wp, ::LPARAM /*lp*/) {
  // The form holds no registration: a raw-input notice it gets is one the driver passed on.
  if (msg == WM_INPUT_DEVICE_CHANGE) return true;
  // Wine sends the last two now and then, in place of or beside the first.
  return msg == WM_DEVICECHANGE &&
         (wp == DBT_DEVNODES_CHANGED || wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE);
}

}  // namespace pw::win32
