#pragma once
// How much memory a minidump carries (the MinidumpKind option): none (no dump), the
// stacks and the memory around the failure, or also every writable private mapping.
#include <cstdint>

namespace dz {

enum class TMinidumpKind : std::uint8_t { None = 0, Stacks = 1, Full = 2 };

}  // namespace dz
