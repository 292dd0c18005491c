// padwise: the Linux program.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/PadwisePrj.h"
#include "backends/linux/linux_command_line.h"
#include "backends/qt/qt_display.h"
#include "backends/qt/qt_program.h"
#include "backends/qt/qt_session.h"

int main(int argc, char** argv) {
  // A peer that went away (the X server, a journal socket or a pipe behind stderr) makes a
  // write fail with EPIPE, which each caller already handles as the peer lost; the signal's
  // default would end the program before it can.
  std::signal(SIGPIPE, SIG_IGN);
  // --version, --help and --autostart end here: no display, no UI, no key file.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto exit_code =
          pw::RunCommandLine(args, pw::CommandLineContext::FromProcess(), std::cout, std::cerr))
    return *exit_code;

  // Before anything slow: a log-off at any moment of the start ends it as a log-off.
  pw::CatchEndSignals();
  if (const auto problem = pw::DisplayProblem()) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  pw::QtSession session(argc, argv);
  pw::QtProgram program;
  session.EndOnSignals([&program] { program.EndSession(); });
  return pw::PadwisePrj(program.platform());
}
