#pragma once
#include <string>

// Capitalises a typed raw-material name: A-Z lowered, the first character raised
// (only a-z change), and for names starting with "vitamina" the 10th character
// raised too ("VITAMINA C" -> "Vitamina C"). Other characters stay as typed.
std::string Capitaliza(const std::string& texto);

// The first `maximo` characters of a UTF-8 text.
std::string CortaCaracteres(const std::string& texto, std::size_t maximo);
