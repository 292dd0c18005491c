// padwise: the Linux program.
#include <QApplication>
#include <cstdio>

#include "app/PadwisePrj.h"
#include "platform/linux/qt/qt_display.h"
#include "platform/linux/qt/qt_program.h"

int main(int argc, char** argv) {
  // Checked before QApplication is made, because its constructor aborts the process when no
  // display can be opened.
  if (const auto problem = pw::DisplayProblem()) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName("padwise");
  QApplication::setDesktopFileName("padwise");
  // Declared after application, so it is destroyed first.
  pw::QtProgram program;
  return pw::PadwisePrj(program.platform());
}
