#pragma once
// Suspending another thread of this process and reading its registers: a real-time
// signal sent with tgkill makes the target save its context and wait until resumed.
#include <sys/types.h>
#include <ucontext.h>

namespace dz {

// Stops thread `tid` (not the calling one) and keeps it waiting until ResumeThread.
// False when it cannot be reached within a second.
bool SuspendThread(pid_t tid);
// Lets a suspended thread go on; false when it was not suspended by SuspendThread.
bool ResumeThread(pid_t tid);
// The registers a suspended thread saved; false when it is not suspended.
bool GetThreadContext(pid_t tid, ucontext_t& context);

// The scheduling priority (nice value) of thread `tid`; false when it cannot be read.
bool ThreadPriority(pid_t tid, int& priority);

}  // namespace dz
