/*
 * Computes CRC-32 with a 256-entry table built once on first use. Crc32 complements at both ends,
 * so its result can be passed back as `previous` to go on over more data; Crc32Step does one bare
 * table step.
 */
#include "encodings/Crc32.h"

#include <array>

namespace dz {

namespace {
const std::array<std::uint32_t, 256>& Table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // Eight shift steps per byte value with the reflected polynomial; t[n] is the CRC
      // contribution of byte n.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}
}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t previous) {
  const auto& table = Table();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t crc = ~previous;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte) { return Table()[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

}  // namespace dz
