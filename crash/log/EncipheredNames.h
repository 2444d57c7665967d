#pragma once
// Names that debug data kept enciphered appear in a call stack as "?" + kind letter +
// Base64 text; with the password they are turned back into readable names.
#include <string>

namespace dz {

struct TStackNames {
  std::string Unit, Class, Procedure;
};

// Deciphers the unit, class and procedure cells of one call-stack row when the unit
// cell is enciphered. The cells stay as they are when the password is empty, when the
// unit is not enciphered, or when a result is not a plausible name (a wrong password).
TStackNames DecipherStackNames(const TStackNames& cells, const std::string& password);

}  // namespace dz
