/*
 * Pins the byte size of the joystick capabilities struct.
 */
#include <gtest/gtest.h>
#include "platform/wintypes.h"
// A changed field width or padding breaks this layout.
TEST(Placeholder, Builds) { EXPECT_EQ(sizeof(pw::JOYCAPSA), 404u); }
