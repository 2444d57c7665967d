#pragma once
#include <array>
#include <string_view>

namespace dz {

// The crash reporter's own source files, lower case and sorted (made by the build).
extern const std::array<std::string_view, OWN_UNIT_COUNT> OwnUnits;

}  // namespace dz
