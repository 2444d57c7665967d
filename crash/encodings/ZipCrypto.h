#pragma once
// The traditional PKWARE zip encryption with 32-bit keys: a 12-byte header whose
// last byte is the high byte of the entry's CRC-32, then the data, each byte
// XOR-ed with the key stream.
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

class TZipCrypto {
 public:
  explicit TZipCrypto(const std::string& password);
  std::uint8_t Encrypt(std::uint8_t plain);
  std::uint8_t Decrypt(std::uint8_t cipher);
  // The encrypted header followed by the encrypted data.
  static std::vector<std::uint8_t> EncryptEntry(const std::string& password, std::uint32_t crc,
                                                const std::vector<std::uint8_t>& data);

 private:
  std::uint8_t StreamByte() const;
  void Update(std::uint8_t plain);
  std::uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

}  // namespace dz
