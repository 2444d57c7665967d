#pragma once
// Facts about the process the crash reporter lives in.
#include <string>

namespace dz {

// The one executable name (upper case, no folder) that marks the development
// environment; inside it the crash reporter shares no options and watches no freeze.
inline constexpr const char* IdeExecutableName = "DIDAZIZEZ-IDE";

// True when the upper-cased file name of `executablePath` is the IDE's.
bool IsInsideIde(const std::string& executablePath);
// For this process.
bool IsInsideIde();

class TVaviroModuleOptions;

// For each failure inside the IDE: the dialog keeps the system colours and texts 26
// and 27 speak of the IDE. Does nothing outside it.
void ApplyIdeBehaviour(TVaviroModuleOptions& options, bool insideIde = IsInsideIde());

}  // namespace dz
