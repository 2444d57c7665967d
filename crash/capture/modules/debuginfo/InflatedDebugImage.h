#pragma once
// A copy of an ELF file's debug sections as an in-memory ELF image, the compressed ones
// inflated with libdeflate (more than twice as fast as the zlib inside libelf). A
// system library's separate debug file compresses all its DWARF; inflating it is most
// of the time a report spends on a frame in that library. Outside signal handlers only.
#include <cstdint>
#include <vector>

struct Elf;  // libelf's handle

namespace dz {

// The image of `elf`'s sections whose names `keep` accepts, inflated, with every other
// section's header left in place without contents (section numbers stay the same). Empty
// when `elf` compresses none of them with zlib, or when anything in it does not fit the
// plain layout (the caller then reads the file as it is).
std::vector<std::uint8_t> InflatedDebugImage(Elf* elf, bool (*keep)(const char* name));

}  // namespace dz
