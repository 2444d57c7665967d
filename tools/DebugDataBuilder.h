#pragma once
// The module's own debug data made from a program's DWARF: every function is opened
// at its first line in one unit per stretch of code whose lines only go up (the
// record format has no backward step), and every inlined call gets units nested inside
// its caller's, so that an address names the inlined function and its own file and
// line, and each caller's unit gives the line of the call.
#include <string>

// "Class.routine" from a mangled (or plain) symbol name: the demangled name without
// its parameters, the last "::" part being the routine and the rest the class, the
// standard library's types spelled short ("std::string").
std::string RoutineName(const std::string& mangled);
std::string ShortTypeNames(std::string name);

// Empty with `error` set when the program has no usable line tables.
std::string BuildOwnDebugData(const std::string& binary, const std::string& password, std::string& error);
