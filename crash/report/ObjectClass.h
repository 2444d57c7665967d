#pragma once
// The class of a C++ object at an address, read through its virtual table's type
// information; empty when the address does not hold a polymorphic object.
#include <cstdint>
#include <string>

#include "capture/stack/StackWalker.h"

namespace dz {

std::string ObjectClassName(const TMemoryAccess& memory, std::uintptr_t address);

}  // namespace dz
