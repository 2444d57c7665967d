#pragma once
#include <array>

inline constexpr int TextCount = 158;

// The default customisable texts (English); "\r\n" is CR LF.
extern const std::array<const char*, TextCount> DefaultTexts;
