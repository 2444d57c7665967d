#pragma once
// CRC-32 as zip and PNG use it: reflected polynomial 0xEDB88320, all-ones start,
// final complement. Pass the previous result to continue over more data.
#include <cstddef>
#include <cstdint>

namespace dz {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t previous = 0);
// One byte of the table step without the start and final complement, as the
// traditional zip encryption updates its keys.
std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte);

}  // namespace dz
