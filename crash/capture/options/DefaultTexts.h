#pragma once
#include <array>

namespace dz {

inline constexpr int TextCount = 158;

// The default customisable texts (English); "\r\n" is CR LF.
extern const std::array<const char*, TextCount> DefaultTexts;

}  // namespace dz
