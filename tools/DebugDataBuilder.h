#pragma once
// The module's own debug data made from a program's DWARF line tables and function
// symbols: one unit per function, named after its source file, whose first record
// opens the function and whose later records follow its lines upward.
#include <string>

// Empty with `error` set when the program has no usable line tables.
std::string BuildOwnDebugData(const std::string& binary, const std::string& password, std::string& error);
