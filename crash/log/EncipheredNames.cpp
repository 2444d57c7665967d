/*
 * Turns a call-stack row's enciphered cells back into names: each cell's Base64 text is decoded
 * and deciphered with the password, and a procedure that deciphers to "Class.Method" supplies the
 * class too. When any resulting name holds a character outside the allowed set, the row's original
 * cells are returned instead.
 */
#include "log/EncipheredNames.h"

#include <cstdint>

#include "encodings/Base64.h"
#include "encodings/NameCipher.h"

namespace dz {

namespace {
std::string Decipher(const std::string& base64, const std::string& password) {
  std::vector<std::uint8_t> bytes = Base64Decode(base64);
  TNameCipher(password).Decipher(bytes.data(), bytes.size());
  return std::string(bytes.begin(), bytes.end());
}

// A cell's enciphered text: after the "?" and, when present, the kind letter ("p" or
// "c"), which makes the length one more than a Base64 text can have.
std::string CipherText(const std::string& cell) {
  std::string text = cell.substr(1);
  // Example: "?pABCD" becomes "pABCD", five characters, so "p" is a kind letter and "ABCD"
  // remains; a four-character remainder is kept whole.
  if (!text.empty() && (text[0] == 'p' || text[0] == 'c') && text.size() % 4 == 1) text.erase(0, 1);
  return text;
}

bool PlausibleName(const std::string& name) {
  for (const char c : name) {
    // Allowed are letters, digits, '.', '_' and '@'; an empty name passes, so an empty class or
    // procedure never rejects the row.
    const bool ok = c == '.' || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

bool HasExtension(const std::string& name) { return name.find('.') != std::string::npos; }
}  // namespace

TStackNames DecipherStackNames(const TStackNames& cells, const std::string& password) {
  if (password.empty() || cells.Unit.size() < 2 || cells.Unit[0] != '?') return cells;
  TStackNames out;
  out.Unit = Decipher(cells.Unit.substr(2), password);
  if (!HasExtension(out.Unit)) out.Unit += cells.Unit[1] == 'p' ? ".pas" : ".cpp";
  const std::string procedure = cells.Procedure.empty() ? std::string() : Decipher(CipherText(cells.Procedure), password);
  if (const std::size_t dot = procedure.find('.'); dot != std::string::npos) {
    out.Class = procedure.substr(0, dot);
    out.Procedure = procedure.substr(dot + 1);
  } else {
    out.Procedure = procedure;
    if (!cells.Class.empty()) out.Class = Decipher(CipherText(cells.Class), password);
  }
  if (!PlausibleName(out.Unit) || !PlausibleName(out.Class) || !PlausibleName(out.Procedure)) return cells;
  return out;
}

}  // namespace dz
