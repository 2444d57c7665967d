/*
 * Converts between bytes and standard Base64 text with "=" padding. Encoding packs each three
 * bytes into a 24-bit group and emits four 6-bit alphabet characters. Decoding reverses that and
 * trims the bytes that stand for padding. The file helper encodes a whole file and wraps the text
 * into CR LF lines.
 */
#include "encodings/Base64.h"

#include <fstream>
#include <iterator>

namespace dz {

namespace {
const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t LineLength = 80;

std::uint8_t Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Mapping padding to 0 lets a final group decode like any other; the extra zero bytes are cut
  // off by the resize in Base64Decode.
  return 0;  // padding and anything else
}
}  // namespace

// Four characters per started group of three bytes: 4 bytes take 8 characters.
std::size_t Base64EncodedSize(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve(Base64EncodedSize(size));
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    const std::uint32_t group = std::uint32_t(data[i]) << 16 | (left > 1 ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                (left > 2 ? data[i + 2] : 0);
    text += Alphabet[group >> 18 & 63];
    text += Alphabet[group >> 12 & 63];
    // Example: the single byte "M" (0x4D) gives group 0x4D0000, then "T" and "Q", then two "=", so
    // "TQ==".
    text += left > 1 ? Alphabet[group >> 6 & 63] : '=';
    text += left > 2 ? Alphabet[group & 63] : '=';
  }
  return text;
}

std::string Base64Encode(const std::string& data) {
  return Base64Encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::vector<std::uint8_t> Base64Decode(const std::string& text) {
  const std::size_t n = text.size();
  if (n == 0 || n % 4 != 0) return {};
  std::size_t size = 3 * (n / 4);
  // Two "=" remove two bytes and one removes one: "TQ==" gives size 3 - 2 = 1, and the group
  // 0x4D0000 yields just 0x4D.
  if (text[n - 2] == '=')
    size -= 2;
  else if (text[n - 1] == '=')
    size -= 1;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(3 * (n / 4));
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t group = std::uint32_t(Value(text[i])) << 18 | std::uint32_t(Value(text[i + 1])) << 12 |
                                std::uint32_t(Value(text[i + 2])) << 6 | Value(text[i + 3]);
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    bytes.push_back(static_cast<std::uint8_t>(group));
  }
  bytes.resize(size);
  return bytes;
}

std::string Base64EncodeFile(const std::string& fileName) {
  // An empty name or one made only of spaces returns empty before any open is tried.
  if (fileName.find_first_not_of(' ') == std::string::npos) return {};
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return {};
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string encoded = Base64Encode(data);
  std::string lines;
  for (std::size_t at = 0; at < encoded.size(); at += LineLength) {
    lines += encoded.substr(at, LineLength);
    // Only full lines get CR LF: 160 characters end with one, while 100 characters become 80, CR
    // LF, then 20 with no line end.
    if (at + LineLength <= encoded.size()) lines += "\r\n";
  }
  return lines;
}

}  // namespace dz
