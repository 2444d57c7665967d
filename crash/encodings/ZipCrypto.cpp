/*
 * Encrypts bytes with three keys that start from fixed values and are stirred first by each
 * password byte, then by each plaintext byte. Decrypt feeds the recovered plaintext back in the
 * same way, so both sides stay in step only over the same byte sequence.
 */
#include "encodings/ZipCrypto.h"

#include <random>

#include "encodings/Crc32.h"

namespace dz {

TZipCrypto::TZipCrypto(const std::string& password) {
  for (char c : password) Update(static_cast<std::uint8_t>(c));
}

std::uint8_t TZipCrypto::StreamByte() const {
  const std::uint32_t temp = (keys_[2] | 2u) & 0xFFFFu;
  return static_cast<std::uint8_t>((temp * (temp ^ 1u)) >> 8);
}

void TZipCrypto::Update(std::uint8_t plain) {
  keys_[0] = Crc32Step(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFFu)) * 134775813u + 1u;
  keys_[2] = Crc32Step(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
}

std::uint8_t TZipCrypto::Encrypt(std::uint8_t plain) {
  const std::uint8_t cipher = plain ^ StreamByte();
  Update(plain);
  return cipher;
}

std::uint8_t TZipCrypto::Decrypt(std::uint8_t cipher) {
  const std::uint8_t plain = cipher ^ StreamByte();
  Update(plain);
  return plain;
}

std::vector<std::uint8_t> TZipCrypto::EncryptEntry(const std::string& password, std::uint32_t crc,
                                                   const std::vector<std::uint8_t>& data) {
  TZipCrypto crypto(password);
  std::random_device random;
  std::vector<std::uint8_t> out;
  out.reserve(12 + data.size());
  // Eleven random bytes and then the CRC's high byte make up the 12-byte header; after decrypting,
  // a reader can check that last byte to test the password.
  for (int i = 0; i < 11; ++i) out.push_back(crypto.Encrypt(static_cast<std::uint8_t>(random())));
  out.push_back(crypto.Encrypt(static_cast<std::uint8_t>(crc >> 24)));
  for (std::uint8_t b : data) out.push_back(crypto.Encrypt(b));
  return out;
}

}  // namespace dz
