#pragma once
// Indirect jump stubs (PLT entries, import thunks) and where they lead.
#include <cstdint>

#include "x86/CodeMemory.h"

namespace dz {

// The target of an indirect jump stub at `address` (FF 25; in 64-bit code RIP-relative
// and possibly behind endbr64 and a bnd prefix), or the address itself.
std::uintptr_t ResolveJumpStub(const TMemoryAccess& memory, std::uintptr_t address, TCodeMode mode);
std::uintptr_t ResolveJumpStub(std::uintptr_t address);

}  // namespace dz
