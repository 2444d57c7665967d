#pragma once
// The module's own debug data made from a program's DWARF, in the compact layout: the
// line rows of its code and the ranges of its functions and of the calls inlined into
// them, so that an address names the inlined function with its own file and line and
// each caller with the line of the call.
#include <string>

#include "CompactDebugWriter.h"

// "Class.routine" from a mangled (or plain) symbol name: the demangled name without
// its parameters, the last "::" part being the routine and the rest the class, the
// standard library's types spelled short ("std::string").
std::string RoutineName(const std::string& mangled);
std::string ShortTypeNames(std::string name);

// Empty with `error` set when the program has no usable line tables.
std::string BuildOwnDebugData(const std::string& binary, const std::string& password, std::string& error,
                              TCompactStats* stats = nullptr);
