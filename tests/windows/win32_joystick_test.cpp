// The joystick backend with no joystick attached (as under Wine): every device number reads
// as absent, and the caller's records keep their size and flags.
#include "backends/win32/win32_joystick.h"

#include <gtest/gtest.h>

#include "platform/wintypes.h"

namespace pw::test {
namespace {

TEST(Joystick, AbsentDevicesFailAndLeaveTheRecordsWhole) {
  Win32JoystickDriver driver;
  for (UINT id = 0; id < 16; ++id) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    EXPECT_NE(driver.joyGetPosEx(id, &info), JOYERR_NOERROR) << "device " << id;
    EXPECT_EQ(info.dwSize, 52u);
    EXPECT_EQ(info.dwFlags, JOY_RETURNALL);

    JOYCAPSA caps{};
    caps.wNumButtons = 77;  // a failing read leaves the buffer as it was
    EXPECT_NE(driver.joyGetDevCapsA(id, &caps, sizeof caps), JOYERR_NOERROR) << "device " << id;
    EXPECT_EQ(caps.wNumButtons, 77u);
  }
  EXPECT_NE(driver.joyGetPosEx(0, nullptr), JOYERR_NOERROR);
  EXPECT_NE(driver.joyGetDevCapsA(0, nullptr, 404), JOYERR_NOERROR);
}

}  // namespace
}  // namespace pw::test
