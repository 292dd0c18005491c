// The main of the Qt test programs: one QApplication for all tests, on the display that
// with-xvfb.sh made.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backends/qt/qt_display.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // These tests click and type: only ever on a private X server.
  const char* isPrivate = std::getenv("PADWISE_PRIVATE_DISPLAY");
  if (isPrivate == nullptr || std::string(isPrivate) != "1" || pw::DisplayProblem()) {
    std::fprintf(stderr, "Run this test through tests/linux/app/with-xvfb.sh.\n");
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("padwise-test");
  return RUN_ALL_TESTS();
}
