// The main of the Qt test programs: one QApplication for all tests, on the display that
// with-xvfb.sh made.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "platform/linux/qt/qt_display.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (const auto problem = pw::DisplayProblem()) {
    std::fprintf(stderr, "%s\nRun this test through tests/linux/app/with-xvfb.sh.\n",
                 problem->c_str());
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("padwise-test");
  return RUN_ALL_TESTS();
}
