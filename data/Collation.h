#pragma once
// Ordering of Windows-1252 text in a client dataset's index, as a reader expects:
// letters first by their base letter ("Ácido" beside "Acetona"), then by accent,
// then lower case before upper case, then by byte.
#include <string_view>

// <0, 0 or >0 like strcmp.
int CompareText(std::string_view a, std::string_view b);
