#pragma once
// What the interception points share among themselves (not used outside intercept/).
#include <atomic>
#include <cstdint>

#include "capture/options/ModuleOptions.h"

namespace dz {

// Private to the interception layer.
namespace detail {

// Set once the run-time hooks are in place; a library loaded later gets them too.
std::atomic<bool>& HooksInstalled();

// Any thread, never in a signal handler: whether the program excluded thread `id`
// from capture.
bool ThreadExcluded(std::uintptr_t id);

// The options of the module that contains the crash reporter, or null.
TVaviroModuleOptions* OwnOptions();

}  // namespace detail
}  // namespace dz
