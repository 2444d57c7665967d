/*
 * Reads the dynamic class of an object in the inspected memory by following the object to its
 * virtual table, the table to its type_info, and that to the mangled name, which the C++ ABI
 * runtime demangles. Any unreadable, misaligned or implausible step gives an empty string rather
 * than a guess.
 */
#include "report/ObjectClass.h"

#include <cxxabi.h>

#include <cstdlib>

namespace dz {

namespace {
bool ReadPointer(const TMemoryAccess& m, std::uintptr_t at, std::uintptr_t& value) {
  // Addresses below 0x10000 and misaligned ones are refused before any read.
  return at >= 0x10000 && at % alignof(std::uintptr_t) == 0 && m.Read(at, &value, sizeof value);
}

bool IdentifierCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
}  // namespace

std::string ObjectClassName(const TMemoryAccess& memory, std::uintptr_t address) {
  // object -> virtual table; the word before the table points at the type_info,
  // whose second word is the mangled name.
  std::uintptr_t table = 0, typeInfo = 0, name = 0;
  if (!ReadPointer(memory, address, table) || !ReadPointer(memory, table - sizeof(std::uintptr_t), typeInfo) ||
      !ReadPointer(memory, typeInfo + sizeof(std::uintptr_t), name) || name < 0x10000)
    return {};
  std::string mangled;
  // The name is read one byte at a time, up to 256; a non-identifier byte means the pointer did
  // not lead to a mangled name.
  for (std::size_t i = 0; i < 256; ++i) {
    char c;
    if (!memory.Read(name + i, &c, 1)) return {};
    if (c == 0) break;
    if (!IdentifierCharacter(c)) return {};
    mangled += c;
  }
  if (mangled.empty()) return {};
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !readable) return {};
  std::string result = readable;
  // __cxa_demangle returns malloc'ed memory, so it is released with free.
  std::free(readable);
  return result;
}

}  // namespace dz
