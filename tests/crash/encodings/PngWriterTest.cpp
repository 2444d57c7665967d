// Screenshot PNG files: read back by Qt's PNG decoder, chunk layout and CRCs checked by hand.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <fstream>
#include <random>

#include "encodings/Crc32.h"
#include "encodings/Screenshot.h"

using namespace dz;

namespace {
// A chunk as Chunks finds it: its four-letter type and the length of its data. The length excludes
// the length, type and CRC fields.
struct TChunk {
  std::string type;
  std::uint32_t length;
};

// Reads a big-endian 32-bit value, the byte order PNG uses for lengths, CRCs and IHDR fields.
// Bounds are not checked, so callers keep `at + 4` within the buffer.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The chunks of a PNG; a wrong CRC fails the test.
std::vector<TChunk> Chunks(const std::vector<std::uint8_t>& png) {
  std::vector<TChunk> chunks;
  // Walking starts after the 8-byte signature. Each chunk costs 12 bytes of framing (length, type,
  // CRC) plus its data, and the loop stops once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Get32(png, at);
    chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8), length});
    // The CRC covers the type and the data, so it spans length + 4 bytes starting at the type
    // field.
    EXPECT_EQ(Get32(png, at + 8 + length), Crc32(png.data() + at + 4, length + 4)) << chunks.back().type;
    at += 12 + length;
  }
  return chunks;
}

QImage Decode(const std::vector<std::uint8_t>& png) {
  QImage image;
  // A failed decode leaves the image null, which the tests check before reading pixels.
  image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG");
  return image;
}

TEST(PngWriter, AFewColoursComeBackExactly) {
  TScreenshot shot = TScreenshot::Blank(13, 7);  // rows of the capture are 16 wide
  EXPECT_EQ(shot.RowWidth, 16);
  for (int y = 0; y < shot.Height; ++y)
    for (int x = 0; x < shot.Width; ++x) shot.Set(x, y, x < 5 ? 0xFF0000 : (y % 2 ? 0x2040F0 : 0xFFFFFF));
  const std::vector<std::uint8_t> png = EncodePng(shot);
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
  const std::vector<TChunk> chunks = Chunks(png);
  // With exactly four chunks, the small image's data fits in a single chunk between PLTE and IEND.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  // The IHDR data starts at offset 16 (8 signature, 4 length, 4 type), so the width is read there.
  // Bytes 24 and 25 are bit depth 8 and colour type 3, which is indexed colour.
  EXPECT_EQ(Get32(png, 16), 13u) << "the captured width, not the rounded one";
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 3);
  EXPECT_EQ(chunks[1].type, "PLTE");
  // 768 bytes is 256 entries of three bytes each. The palette has that size here even though only
  // three colours are used.
  EXPECT_EQ(chunks[1].length, 768u);
  EXPECT_EQ(chunks[3].type, "IEND");
  const QImage image = Decode(png);
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.size(), QSize(13, 7));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF, shot.At(x, y)) << x << "," << y;
}

TEST(PngWriter, ManyColoursAreReducedTo256NearOnes) {
  TScreenshot shot = TScreenshot::Blank(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) shot.Set(x, y, static_cast<std::uint32_t>(x * 4) << 16 | static_cast<std::uint32_t>(y * 4) << 8 | 0x80);
  const TPalettedImage reduced = ReduceColours(shot);
  EXPECT_EQ(reduced.Palette.size(), 256u);
  const QImage image = Decode(EncodePng(shot));
  ASSERT_EQ(image.size(), QSize(64, 64));
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const QRgb got = image.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(got) - x * 4), std::abs(qGreen(got) - y * 4), std::abs(qBlue(got) - 0x80)});
    }
  EXPECT_LE(worst, 16) << "4096 colours in 256 stay within a small step";
}

TEST(PngWriter, LargeImageDataIsSplitIntoFullIdatChunks) {
  TScreenshot shot = TScreenshot::Blank(800, 800);
  std::mt19937 random(7);
  std::vector<std::uint32_t> colours;
  // 200 colours fit in a palette, so the pixels stay exact and only the splitting of the data is
  // tested. The fixed seed makes every run draw the same image.
  for (int i = 0; i < 200; ++i) colours.push_back(random() & 0xFFFFFF);
  for (auto& pixel : shot.Pixels) pixel = colours[random() % colours.size()];
  const std::vector<std::uint8_t> png = EncodePng(shot);
  std::vector<std::uint32_t> idat;
  for (const TChunk& c : Chunks(png))
    if (c.type == "IDAT") idat.push_back(c.length);
  ASSERT_GE(idat.size(), 2u);
  // Every IDAT chunk except the last must be exactly 0x3FFFF bytes long, and the last must be
  // shorter.
  for (std::size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i], 0x3FFFFu);
  EXPECT_LT(idat.back(), 0x3FFFFu);
  const QImage image = Decode(png);
  ASSERT_EQ(image.size(), QSize(800, 800));
  EXPECT_EQ(image.pixel(123, 456) & 0xFFFFFF, shot.At(123, 456));
}

TEST(PngWriter, SavingErrorsLeaveNoFile) {
  const std::string path = testing::TempDir() + "shot.png";
  WritePng(TScreenshot::Blank(0, 0), path);  // at least 1 x 1
  const QImage image(QString::fromStdString(path));
  EXPECT_EQ(image.size(), QSize(1, 1));
  std::remove(path.c_str());
  // Writing into a folder that does not exist must not throw and must leave no file behind.
  WritePng(TScreenshot::Blank(2, 2), "/nonexistent-folder/shot.png");
  EXPECT_FALSE(std::ifstream("/nonexistent-folder/shot.png").good());
}
}  // namespace
