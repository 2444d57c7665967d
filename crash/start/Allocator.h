#pragma once
// The allocator layer of the start library (malloc and its family for the process).

namespace dz {

// Start-up: the crash arena mapped and the C library's usable-size function found, so
// that nothing of that happens while a crash is reported.
void PrepareAllocatorLayer();

}  // namespace dz
