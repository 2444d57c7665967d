#pragma once
// Where the crash reporter's helper programs (the dialog helper, the guardian) are found:
// beside the running program, else in the folder an environment variable names.
#include <string>

namespace dz {

// The path of the executable helper `name` beside the program, else in the folder
// `$folderVariable` names, else in the helper folder the program carries; empty when
// none holds it. Normal context.
std::string FindHelperProgram(const std::string& name, const char* folderVariable);
// The helper folder the program carries (its options' HelperFolder), set at start-up.
void SetHelperFolder(const std::string& folder);

}  // namespace dz
