#pragma once
#include <string>

namespace dz {

// Starts the program again with its own command line and environment (without the
// report variables, see ChildEnvironment.h) in `folder` (empty: the current one). False when the new process could not be started.
bool StartProgramAgain(const std::string& folder);

}  // namespace dz
