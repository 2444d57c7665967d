/*
 * Compares Windows-1252 strings in up to four passes over the same bytes. The first pass uses
 * accent- and case-free letters, then length decides, then accent rank, then case, and finally the
 * raw bytes. The per-byte weights are built once into three 256-entry tables, and every pass reads
 * a single table through CompareLevel.
 */
#include "Collation.h"

#include <array>
#include <cstdint>

namespace {
struct Weights {
  std::array<std::uint8_t, 256> base{};    // accent- and case-free letter
  std::array<std::uint8_t, 256> accent{};  // 0 = none
  std::array<std::uint8_t, 256> upper{};   // 1 = upper case
};

// The bool is stored as 0 or 1, which is the value the case pass compares.
void Letter(Weights& w, unsigned char byte, char base, std::uint8_t accent, bool upper) {
  w.base[byte] = static_cast<std::uint8_t>(base);
  w.accent[byte] = accent;
  w.upper[byte] = upper;
}

// Accented Windows-1252 letters: upper-case form, base letter, accent rank.
struct Accented { unsigned char upper, lower; char base; std::uint8_t accent; };
constexpr Accented AccentedLetters[] = {
    {0xC0, 0xE0, 'a', 1}, {0xC1, 0xE1, 'a', 2}, {0xC2, 0xE2, 'a', 3}, {0xC3, 0xE3, 'a', 4},
    {0xC4, 0xE4, 'a', 5}, {0xC5, 0xE5, 'a', 6}, {0xC6, 0xE6, 'a', 7}, {0xC7, 0xE7, 'c', 8},
    {0xC8, 0xE8, 'e', 1}, {0xC9, 0xE9, 'e', 2}, {0xCA, 0xEA, 'e', 3}, {0xCB, 0xEB, 'e', 5},
    {0xCC, 0xEC, 'i', 1}, {0xCD, 0xED, 'i', 2}, {0xCE, 0xEE, 'i', 3}, {0xCF, 0xEF, 'i', 5},
    {0xD0, 0xF0, 'd', 9}, {0xD1, 0xF1, 'n', 4}, {0xD2, 0xF2, 'o', 1}, {0xD3, 0xF3, 'o', 2},
    {0xD4, 0xF4, 'o', 3}, {0xD5, 0xF5, 'o', 4}, {0xD6, 0xF6, 'o', 5}, {0xD8, 0xF8, 'o', 10},
    {0xD9, 0xF9, 'u', 1}, {0xDA, 0xFA, 'u', 2}, {0xDB, 0xFB, 'u', 3}, {0xDC, 0xFC, 'u', 5},
    {0xDD, 0xFD, 'y', 2}, {0x9F, 0xFF, 'y', 5}, {0x8A, 0x9A, 's', 11}, {0x8E, 0x9E, 'z', 11},
    {0xDE, 0xFE, 't', 12},
};

Weights MakeWeights() {
  Weights w;
  // Bytes that are not letters keep their own value as base weight, with no accent and no case.
  for (int b = 0; b < 256; ++b) w.base[b] = static_cast<std::uint8_t>(b);
  // Upper-case ASCII gets its lower-case letter as base, so "B" and "b" tie in the first pass.
  for (int c = 'A'; c <= 'Z'; ++c) Letter(w, static_cast<unsigned char>(c), static_cast<char>(c + 32), 0, true);
  for (const auto& a : AccentedLetters) {
    Letter(w, a.upper, a.base, a.accent, true);
    Letter(w, a.lower, a.base, a.accent, false);
  }
  // This byte has no upper-case pair, so it is added alone with an accent rank that no table entry
  // uses.
  Letter(w, 0xDF, 's', 13, false);
  return w;
}

const Weights& Table() {
  // Built on first use; the initialisation of a function-local static runs once even across
  // threads.
  static const Weights w = MakeWeights();
  return w;
}

template <typename Level>
int CompareLevel(std::string_view a, std::string_view b, const Level& level) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    int x = level[static_cast<unsigned char>(a[i])], y = level[static_cast<unsigned char>(b[i])];
    if (x != y) return x - y;
  }
  return 0;
}
}  // namespace

int CompareText(std::string_view a, std::string_view b) {
  const Weights& w = Table();
  // For example, "ab" and "aB" tie here, tie on length and accent, then differ in case with 0 - 1,
  // so the lower-case form sorts first.
  if (int c = CompareLevel(a, b, w.base)) return c;
  // Length is checked only after the base pass, so "abc" sorts after "ab" but "abc" sorts before
  // "b".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (int c = CompareLevel(a, b, w.accent)) return c;
  if (int c = CompareLevel(a, b, w.upper)) return c;
  return a.compare(b);
}
