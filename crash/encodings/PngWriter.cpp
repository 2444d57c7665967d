// The PNG file of a screenshot: signature, IHDR, a full 256-entry PLTE, the zlib
// stream of the filtered rows cut into IDAT chunks of at most 0x3FFFF bytes, IEND.
#include <zlib.h>

#include <cstdio>

#include "encodings/Crc32.h"
#include "encodings/Screenshot.h"

namespace dz {

namespace {
constexpr std::size_t IdatSize = 0x3FFFF;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  Put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  Put32(out, Crc32(out.data() + start, size + 4));
}

// The rows, each behind filter byte 0, deflated as one zlib stream.
bool ImageData(std::vector<std::uint8_t>& out, const TPalettedImage& image, int width, int height) {
  std::vector<std::uint8_t> rows;
  rows.reserve(static_cast<std::size_t>(width + 1) * height);
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    const auto row = image.Indices.begin() + static_cast<std::ptrdiff_t>(y) * width;
    rows.insert(rows.end(), row, row + width);
  }
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return false;
  std::vector<std::uint8_t> buffer(IdatSize);
  z.next_in = rows.data();
  z.avail_in = static_cast<uInt>(rows.size());
  int result = Z_OK;
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    result = deflate(&z, Z_FINISH);
    const std::size_t produced = buffer.size() - z.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
    // A full buffer is one chunk; what is left when the stream ends is the last.
    if (produced || result == Z_STREAM_END) Chunk(out, "IDAT", buffer.data(), produced);
    if (result == Z_STREAM_END || produced == 0) break;
  }
  deflateEnd(&z);
  return result == Z_STREAM_END;
}
}  // namespace

TScreenshot TScreenshot::Blank(int width, int height) {
  TScreenshot shot;
  shot.Width = width < 1 ? 1 : width;
  shot.Height = height < 1 ? 1 : height;
  shot.RowWidth = (shot.Width + 3) / 4 * 4;
  shot.Pixels.assign(static_cast<std::size_t>(shot.RowWidth) * shot.Height, 0);
  return shot;
}

std::vector<std::uint8_t> EncodePng(const TScreenshot& shot) {
  const TPalettedImage image = ReduceColours(shot);
  std::vector<std::uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  Put32(header, static_cast<std::uint32_t>(shot.Width));
  Put32(header, static_cast<std::uint32_t>(shot.Height));
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8-bit palette, deflate, no filter method, no interlace
  Chunk(png, "IHDR", header.data(), header.size());
  std::vector<std::uint8_t> palette;
  for (std::uint32_t rgb : image.Palette)
    palette.insert(palette.end(), {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                   static_cast<std::uint8_t>(rgb)});
  Chunk(png, "PLTE", palette.data(), palette.size());
  if (!ImageData(png, image, shot.Width, shot.Height)) return {};
  Chunk(png, "IEND", nullptr, 0);
  return png;
}

void WritePng(const TScreenshot& shot, const std::string& path) {
  const std::vector<std::uint8_t> png = EncodePng(shot);
  if (png.empty()) return;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  if (std::fclose(file) != 0 || !written) std::remove(path.c_str());
}

}  // namespace dz
