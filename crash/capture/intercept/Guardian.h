#pragma once
// The program's side of its guardian (dzguard): a helper process started at start-up
// that writes the report from outside when the fatal-signal handler cannot have it made
// in the process (platform/GuardianProtocol.h says what the two say to each other).
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include "platform/GuardianProtocol.h"

namespace dz {

// Normal context (the signal worker, at start-up): starts dzguard, found beside the
// program or in the folder $DZGUARD_PATH names, without waiting for it, with its end of a
// socket pair as its descriptor 3, and lets it trace this process. The guardian ends with
// the thread that started it, so that thread must live as long as the reporter.
// `waitSeconds` is how long a failing thread waits for its answer. False (and no guardian)
// when it is missing or cannot start.
bool StartGuardian(int waitSeconds);
// Normal context (shutdown): closes the program's end; the guardian sees the end of
// file and ends.
void StopGuardian();
// Any context: the guardian's process id, 0 when none runs.
pid_t GuardianProcess();

// Private to the interception layer.
namespace detail {

// Normal context: the guardian is about to be started on another thread; a failure
// before it runs waits for its start (briefly) instead of finding no guardian.
void ExpectGuardian();
// Normal context: how long a failing thread waits for the guardian's answer.
void SetGuardianWaitSeconds(int seconds);
// In a forked child (the fork handler): the parent's guardian is not this process's,
// so the child forgets the socket and has none.
void ForgetGuardianInChild();
// Signal context: the failure is settled in the process (its report was made): no
// thread hands any failure over any more, and a guardian holding the process lets it
// go. True when this call settled it first.
bool SettleFailure();
// Any context: whether a failure of this process was handed over to the guardian.
bool FailureHandedOver();
// Signal context: before the process reports a fatal failure itself, the guardian is
// asked to hold it (one write, a short bounded wait), so that a process that ends, or
// is ended by a signal, before SettleFailure is still reported from outside.
void WatchByGuardian(int sig, const siginfo_t& info, const ucontext_t& context, pid_t thread);
// Signal context: hands the failure over to the guardian, once per process (a second
// failing thread, or a failure already reported, hands nothing over): one write of the
// request, then a bounded wait for the answer. True when the guardian answered that it
// wrote the report.
bool HandOverToGuardian(int sig, const siginfo_t& info, const ucontext_t& context, pid_t thread,
                        TGuardianReason reason);
// Signal context: why the last hand-over brought no report ("" before any).
const char* HandOverOutcome();
// Signal context: the system's error number behind it, 0 for none.
int HandOverError();

}  // namespace detail
}  // namespace dz
