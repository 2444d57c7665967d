#pragma once

namespace dz {
// The crash reporter is built with hidden visibility: only what other modules must find
// (the exported entry points and event procedures) is marked with DZ_EXPORT, so that a
// shared library carrying its own copy of the reporter never binds to this one's code.
#define DZ_EXPORT __attribute__((visibility("default")))

}  // namespace dz
