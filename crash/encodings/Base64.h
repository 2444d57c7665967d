#pragma once
// Base64 with the standard alphabet and "=" padding, for mail parts and stored blobs.
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

std::size_t Base64EncodedSize(std::size_t bytes);
std::string Base64Encode(const std::uint8_t* data, std::size_t size);
std::string Base64Encode(const std::string& data);
// Empty when the text's length is 0 or not a multiple of 4; characters are not checked.
std::vector<std::uint8_t> Base64Decode(const std::string& text);
// The whole file encoded and cut into 80-character lines, each full line followed by
// CR LF; empty when the name is blank or the file cannot be read.
std::string Base64EncodeFile(const std::string& fileName);

}  // namespace dz
