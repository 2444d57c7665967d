#pragma once
// The names of the option enumerations and set members, for option files people read.
#include <span>

#include "capture/options/OptionTypes.h"

namespace dz {

struct TNamedValue {
  const char* name;
  int value;
};

template <typename E>
std::span<const TNamedValue> NamesOf();

}  // namespace dz
