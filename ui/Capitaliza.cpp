/*
 * Normalises the letter case of raw-material names and cuts texts to a number of characters. Both
 * work on UTF-32 decoded through QString, so a multibyte character counts as one and is never
 * split.
 */
#include "Capitaliza.h"

#include <QString>

namespace {
char32_t Lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }
char32_t Upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }
}  // namespace

std::string Capitaliza(const std::string& texto) {
  std::u32string s = QString::fromStdString(texto).toStdU32String();
  for (char32_t& c : s) c = Lower(c);
  if (!s.empty()) s[0] = Upper(s[0]);
  std::u32string inicio = s.substr(0, 8);
  for (char32_t& c : inicio) c = Lower(c);
  // Index 9 is the character after "vitamina" and one separator: "vitamina c" becomes "Vitamina
  // C".
  if (s.size() >= 10 && inicio == U"vitamina") s[9] = Upper(s[9]);
  return QString::fromStdU32String(s).toStdString();
}

std::string CortaCaracteres(const std::string& texto, std::size_t maximo) {
  std::u32string s = QString::fromStdString(texto).toStdU32String();
  // A text that is short enough is returned unchanged, without a round trip through QString.
  if (s.size() <= maximo) return texto;
  return QString::fromStdU32String(s.substr(0, maximo)).toStdString();
}
