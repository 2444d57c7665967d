#pragma once
// The database talks Windows-1252; the program's strings are UTF-8.
#include <optional>
#include <string>
#include <string_view>

// Windows-1252 bytes to UTF-8. The five bytes without a character map to U+FFFD.
std::string Win1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252; nothing when a character has no Windows-1252 form or the
// input is not valid UTF-8.
std::optional<std::string> Utf8ToWin1252(std::string_view utf8);

// UTF-8 to Windows-1252 with '?' for every character that has no Windows-1252 form.
std::string Utf8ToWin1252Lossy(std::string_view utf8);
