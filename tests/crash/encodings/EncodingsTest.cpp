// Base64, CRC-32, MD5 and the name cipher against known vectors and round trips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "encodings/Base64.h"
#include "encodings/Crc32.h"
#include "encodings/Md5.h"
#include "encodings/NameCipher.h"

using namespace dz;

namespace {
// Each pair is checked three ways: the encoding, the length Base64EncodedSize predicts from the
// plain length, and decoding back. The empty pair shows that empty input gives empty output in
// both directions.
TEST(Base64, TheStandardVectorsBothWays) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    // The predicted size counts four characters for every started group of three bytes, padding
    // included. For example, "fooba" has 5 bytes, so it needs two groups and 8 characters, ending
    // in one '='.
    EXPECT_EQ(Base64EncodedSize(std::strlen(plain)), std::strlen(encoded));
    const std::vector<std::uint8_t> decoded = Base64Decode(encoded);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), plain) << encoded;
  }
  // These bytes produce both '+' and '/', the two alphabet characters that are neither letters nor
  // digits. That covers the last two entries of the encoding table.
  const std::uint8_t all[] = {0xFB, 0xFF, 0x00, 0x3E};
  EXPECT_EQ(Base64Encode(all, sizeof all), "+/8APg==");
}

TEST(Base64, DecodingSizesFollowThePadding) {
  // Input whose length is not a multiple of four decodes to nothing at all, not to a partial
  // result.
  EXPECT_TRUE(Base64Decode("Zm9").empty());
  EXPECT_TRUE(Base64Decode("Zm9vY").empty());
  // Each group of four characters gives three bytes, and each '=' takes one away. Here 8
  // characters give 6 bytes, less 1 or 2 for the padding.
  EXPECT_EQ(Base64Decode("Zm9vYmE=").size(), 5u);
  EXPECT_EQ(Base64Decode("Zm9vYg==").size(), 4u);
}

TEST(Base64, FilesAreCutIntoLinesOfEighty) {
  const std::string name = testing::TempDir() + "base64-lines.bin";
  const auto encodeBytes = [&](std::size_t n) {
    std::ofstream(name, std::ios::binary) << std::string(n, 'x');
    return Base64EncodeFile(name);
  };
  // 120 bytes encode to exactly two full lines of 80 characters, 60 bytes each. Every line ends in
  // CR LF, the last one included.
  const std::string two = encodeBytes(120);  // 160 characters
  EXPECT_EQ(two, Base64Encode(std::string(60, 'x')) + "\r\n" + Base64Encode(std::string(60, 'x')) + "\r\n");
  // 123 bytes give 164 characters: two 80-character lines with CR LF, then a 4-character tail with
  // no break after it. That is why the size is 164 + 4 and a break sits six characters from the
  // end.
  const std::string tail = encodeBytes(123);  // 164 characters
  EXPECT_EQ(tail.size(), 164u + 4u);
  EXPECT_EQ(tail.substr(tail.size() - 6, 2), "\r\n");
  EXPECT_NE(tail.substr(tail.size() - 2), "\r\n");
  // Once the file is removed, encoding it gives an empty string. A name made only of blanks does
  // the same.
  std::remove(name.c_str());
  EXPECT_EQ(Base64EncodeFile(name), "");
  EXPECT_EQ(Base64EncodeFile("  "), "");
}

TEST(Crc32, TheCheckValueAndContinuation) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  // The third argument continues from an earlier CRC. Splitting the input "1234" + "56789" must
  // give the same value as one pass over all nine bytes.
  EXPECT_EQ(Crc32("56789", 5, Crc32("1234", 4)), 0xCBF43926u);
  EXPECT_EQ(Crc32("IEND", 4), 0xAE426082u);  // the CRC every PNG ends with
}

TEST(Md5, TheReferenceSuite) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  // These are the standard MD5 test messages. The 80-digit one needs two 64-byte blocks once
  // padding is added.
  for (const auto& [text, digest] : cases) EXPECT_EQ(Md5Hex(Md5(text)), digest) << text;
  // Lengths around the padding boundary: 55, 56 and 64 bytes.
  EXPECT_EQ(Md5Hex(Md5(std::string(55, 'a'))), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Md5Hex(Md5(std::string(56, 'a'))), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Md5Hex(Md5(std::string(64, 'a'))), "014842d480b571495a4a0363793f7367");
}

TEST(NameCipher, BlocksAndChainedBuffersRoundTrip) {
  const TNameCipher cipher("senha");
  const TNameCipher::TBlock plain = {0, 1, 2, 3, 4, 5, 6, 7};
  const TNameCipher::TBlock expected = {0xa2, 0x22, 0x9f, 0xbe, 0xf3, 0x15, 0x5d, 0xaf};
  EXPECT_EQ(cipher.EncipherBlock(plain), expected);
  EXPECT_EQ(cipher.DecipherBlock(expected), plain);

  // These lengths straddle the 8-byte block of the cipher: empty, shorter than one block, exactly
  // one or two blocks, and partial last blocks after full ones.
  for (std::size_t n : {0, 1, 7, 8, 9, 16, 23}) {
    std::string text = std::string("Receita.TForm1.GravaComponentes").substr(0, n);
    std::string data = text;
    cipher.Encipher(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
    // An empty buffer has nothing to change, so only non-empty texts must differ once enciphered.
    if (n) {
      EXPECT_NE(data, text) << n;
    }
    std::string wrong = data;
    // Deciphering with a different password must not give the plain text back.
    TNameCipher("outra").Decipher(reinterpret_cast<std::uint8_t*>(wrong.data()), wrong.size());
    if (n) {
      EXPECT_NE(wrong, text) << n;
    }
    cipher.Decipher(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
    EXPECT_EQ(data, text) << n;
  }
}
}  // namespace
