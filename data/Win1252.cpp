/*
 * Converts between Windows-1252 bytes and UTF-8 by hand. Bytes below 0x80 and from 0xA0 up equal
 * their code points, and High covers the 32 bytes between them. Decoding appends the UTF-8 form of
 * each byte's code point. Encoding reads one UTF-8 sequence at a time with NextCodePoint and maps
 * it with ToByte. A sequence that is malformed or has no byte goes to the caller's OnMissing,
 * which may append a replacement or stop the whole conversion.
 */
#include "Win1252.h"

#include <cstdint>

namespace {
// Code points of bytes 0x80-0x9F; 0 marks the five bytes without a character.
constexpr char32_t High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Three bytes are enough here, since the highest code point Win1252ToUtf8 produces is U+FFFD.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::optional<char> ToByte(char32_t cp) {
  // Code points U+0080 to U+009F fall through to the table search and find nothing there, so they
  // have no byte.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (High[i] != 0 && High[i] == cp) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

// Decodes one UTF-8 sequence at `i`; nothing on a malformed sequence.
std::optional<char32_t> NextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<std::uint8_t>(s[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0 || b >= 0xF8 || i + extra > s.size()) return std::nullopt;
  // The lead byte keeps 5, 4 or 3 payload bits; for "é" (C3 A9) cp starts as 0x03 and becomes
  // (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    auto c = static_cast<std::uint8_t>(s[i++]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}

template <typename OnMissing>
std::optional<std::string> Encode(std::string_view utf8, OnMissing onMissing) {
  std::string out;
  // Each code point takes at least one input byte and yields at most one output byte, so the
  // result never outgrows this.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto cp = NextCodePoint(utf8, i);
    auto byte = cp ? ToByte(*cp) : std::nullopt;
    if (byte) {
      out.push_back(*byte);
    } else if (!onMissing(out)) {
      return std::nullopt;
    }
  }
  return out;
}
}  // namespace

std::string Win1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    char32_t cp = b;
    // Example: 0x80 gives U+20AC, which takes three UTF-8 bytes; 0x81 has no entry and gives
    // U+FFFD.
    if (b >= 0x80 && b < 0xA0) cp = High[b - 0x80] ? High[b - 0x80] : 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

std::optional<std::string> Utf8ToWin1252(std::string_view utf8) {
  return Encode(utf8, [](std::string&) { return false; });
}

std::string Utf8ToWin1252Lossy(std::string_view utf8) {
  // Dereferencing is fine because this callback always returns true, so Encode never gives up.
  return *Encode(utf8, [](std::string& out) {
    out.push_back('?');
    return true;
  });
}
