#pragma once
// Starting a reporter thread at the program's start and waiting until it runs: a thread
// that first ran only after the program had used up its memory (or lowered its limits)
// could not even set itself up, since the C library and the C++ run time allocate for a
// new thread's thread-local data when it first runs.
#include <functional>

namespace dz {

// Runs `body` on a detached thread; returns once the thread runs `body`, or after
// `waitMs`. Throws std::system_error when no thread can be made.
void StartDetachedThread(std::function<void()> body, int waitMs);

}  // namespace dz
