#pragma once
// The MD5 message digest (RFC 1321), used as the key of the name cipher.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dz {

using TMd5Digest = std::array<std::uint8_t, 16>;

TMd5Digest Md5(const void* data, std::size_t size);
TMd5Digest Md5(const std::string& data);
// Lower-case hex of a digest.
std::string Md5Hex(const TMd5Digest& digest);

}  // namespace dz
