#pragma once
// A captured screen area, held between the capture and the writing of its PNG file.
#include <cstdint>
#include <string>
#include <vector>

namespace dz {

struct TScreenshot {
  int Width = 0;      // as captured
  int Height = 0;
  int RowWidth = 0;   // Width rounded up to a multiple of 4, as the capture's bitmap is
  std::vector<std::uint32_t> Pixels;  // 0xRRGGBB, RowWidth x Height, top row first

  // An all-black picture of at least 1 x 1 pixels.
  static TScreenshot Blank(int width, int height);
  std::uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * RowWidth + x]; }
  void Set(int x, int y, std::uint32_t rgb) { Pixels[static_cast<std::size_t>(y) * RowWidth + x] = rgb; }
};

// Up to 256 colours chosen by an octree and every pixel as the index of its nearest one.
struct TPalettedImage {
  std::vector<std::uint32_t> Palette;  // 256 entries, unused ones zero
  std::vector<std::uint8_t> Indices;   // Width x Height, top row first
};
TPalettedImage ReduceColours(const TScreenshot& shot);

// The PNG file (8-bit palette) of the screenshot.
std::vector<std::uint8_t> EncodePng(const TScreenshot& shot);
// Writes the PNG; an error while saving leaves no file and is otherwise ignored.
void WritePng(const TScreenshot& shot, const std::string& path);

}  // namespace dz
