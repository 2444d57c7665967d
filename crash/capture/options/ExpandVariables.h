#pragma once
#include <string>

namespace dz {

// Replaces each %NAME% (NAME of letters, digits and "_") by the environment
// variable's value; unset "date", "time" and "cd" give the current short date, time
// and folder, any other unset name gives nothing. Other percent signs stay.
std::string ExpandVariables(const std::string& text);

}  // namespace dz
