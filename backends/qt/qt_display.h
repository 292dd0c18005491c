// Whether Qt can reach a display at all, asked before a QApplication exists: Qt itself
// would end the process inside its constructor.
#pragma once

#include <optional>
#include <string>

namespace pw {

// One sentence that says what to do when there is no display to show the program on.
std::optional<std::string> DisplayProblem();

}  // namespace pw
