/*
 * A 64-bit block cipher works on two big-endian 32-bit words with a 128-bit key taken from the
 * password's MD5, and a chained in-place mode is built on it. Encipher and Decipher must use the
 * same key, and both start the chain from InitialBlock. Each full block depends on every earlier
 * one, while a tail shorter than 8 bytes is XOR-ed with a pad, so the output always has the
 * input's length.
 */
#include "encodings/NameCipher.h"

#include <algorithm>

#include "encodings/Md5.h"

namespace dz {

namespace {
constexpr std::uint32_t Delta = 0x9E3779B9;
constexpr int Rounds = 32;

std::uint32_t Word(const std::uint8_t* b) {
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

void PutWord(std::uint8_t* b, std::uint32_t w) {
  b[0] = static_cast<std::uint8_t>(w >> 24);
  b[1] = static_cast<std::uint8_t>(w >> 16);
  b[2] = static_cast<std::uint8_t>(w >> 8);
  b[3] = static_cast<std::uint8_t>(w);
}
}  // namespace

const TNameCipher::TBlock TNameCipher::InitialBlock = {0x44, 0x5A, 0x4E, 0x41, 0x4D, 0x45, 0x53, 0x31};  // "DZNAMES1"

void TNameCipher::SetKey(const std::string& password) {
  const TMd5Digest key = Md5(password);
  // The 16 digest bytes become four big-endian key words.
  for (int i = 0; i < 4; ++i) k_[i] = Word(key.data() + 4 * i);
}

TNameCipher::TBlock TNameCipher::EncipherBlock(const TBlock& block) const {
  std::uint32_t y = Word(block.data()), z = Word(block.data() + 4), sum = 0;
  for (int i = 0; i < Rounds; ++i) {
    sum += Delta;
    y += (z << 4) + (z ^ k_[0]) + ((z >> 5) ^ sum) + k_[1];
    z += (y << 4) + (y ^ k_[2]) + ((y >> 5) ^ sum) + k_[3];
  }
  TBlock out;
  PutWord(out.data(), y);
  PutWord(out.data() + 4, z);
  return out;
}

TNameCipher::TBlock TNameCipher::DecipherBlock(const TBlock& block) const {
  // 0xC6EF3720 is 32 × Delta modulo 2^32, the sum after all enciphering rounds; it must change if
  // Rounds does.
  std::uint32_t y = Word(block.data()), z = Word(block.data() + 4), sum = 0xC6EF3720;
  for (int i = 0; i < Rounds; ++i) {
    // Undoes the rounds in reverse order: z first, then y, then the sum.
    z -= (y << 4) + (y ^ k_[2]) + ((y >> 5) ^ sum) + k_[3];
    y -= (z << 4) + (z ^ k_[0]) + ((z >> 5) ^ sum) + k_[1];
    sum -= Delta;
  }
  TBlock out;
  PutWord(out.data(), y);
  PutWord(out.data() + 4, z);
  return out;
}

void TNameCipher::Decipher(std::uint8_t* data, std::size_t size) const {
  TBlock previous = InitialBlock;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    TBlock cipher;
    std::copy(data + at, data + at + 8, cipher.begin());
    const TBlock plain = DecipherBlock(cipher);
    for (int i = 0; i < 8; ++i) data[at + i] = plain[i] ^ previous[i];
    // The ciphertext block was copied before data was overwritten, and it chains the next block
    // just as in Encipher.
    previous = cipher;
  }
  // Both sides derive the tail pad from the last ciphertext block (InitialBlock when size < 8), so
  // the same XOR undoes it; 11 bytes give one chained block, then 3 padded bytes.
  const TBlock pad = EncipherBlock(previous);
  for (std::size_t i = 0; at + i < size; ++i) data[at + i] ^= pad[i];
}

void TNameCipher::Encipher(std::uint8_t* data, std::size_t size) const {
  TBlock previous = InitialBlock;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    TBlock mixed;
    for (int i = 0; i < 8; ++i) mixed[i] = data[at + i] ^ previous[i];
    previous = EncipherBlock(mixed);
    std::copy(previous.begin(), previous.end(), data + at);
  }
  const TBlock pad = EncipherBlock(previous);
  for (std::size_t i = 0; at + i < size; ++i) data[at + i] ^= pad[i];
}

}  // namespace dz
