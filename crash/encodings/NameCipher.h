#pragma once
// The block cipher that keeps names in debug information and log files unreadable
// without the password: a TEA variant (round terms added) over 8-byte blocks keyed
// by the MD5 of the password, chained block by block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dz {

class TNameCipher {
 public:
  using TBlock = std::array<std::uint8_t, 8>;
  explicit TNameCipher(const std::string& password = {}) { SetKey(password); }

  void SetKey(const std::string& password);
  TBlock EncipherBlock(const TBlock& block) const;
  TBlock DecipherBlock(const TBlock& block) const;
  // Chained, in place: each full block is XOR-ed with the previous ciphertext block
  // (a fixed block before the first); a short tail is XOR-ed with the enciphered
  // previous block.
  void Decipher(std::uint8_t* data, std::size_t size) const;
  void Encipher(std::uint8_t* data, std::size_t size) const;

  static const TBlock InitialBlock;

 private:
  std::uint32_t k_[4] = {};
};

}  // namespace dz
