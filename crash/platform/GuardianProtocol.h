#pragma once
// What a program carrying the reporter and its guardian (dzguard, a process of its own
// that reports a crash the program cannot report itself) say to each other over their
// socket pair (SOCK_SEQPACKET: one record a message, never split or merged).
//
// The program starts dzguard at start-up with its end of the pair as descriptor 3 and
// its own process id on the command line: `dzguard --pid PID`. When the program's signal
// handler cannot have a failure reported in the process (see TGuardianReason), it
// writes one TGuardianRequest with a single write(2) (async-signal-safe, nothing
// allocated) and waits, within its limit, for one TGuardianAnswer. The guardian seizes
// the process, writes the report, detaches and answers; the handler then lets the
// signal's default action end the process. End of file on the socket (the program
// ended, however) ends the guardian.
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>

namespace dz {

inline constexpr std::uint32_t GuardianMagic = 0x445A4744;  // "DGZD"
inline constexpr std::uint32_t GuardianVersion = 1;
// The guardian's end of the socket pair in the guardian.
inline constexpr int GuardianSocketDescriptor = 3;

// Why the program could not report the failure itself.
enum class TGuardianReason : std::int32_t {
  ReporterFault = 1,      // the reporter itself faulted while reporting
  ReportLimitPassed = 2,  // the report did not end within its limit
  NoSignalWorker = 3,     // the thread that makes reports is not running
  NoMemory = 4,           // the report could not be made for want of memory
  NoDescriptor = 5,       // the report could not be made for want of descriptors
  ReportFailed = 6,       // the processing failed for another reason
};

// Program to guardian: the failure to report. Plain data, copied whole by the handler.
struct TGuardianRequest {
  std::uint32_t magic = GuardianMagic;
  std::uint32_t version = GuardianVersion;
  std::int32_t signal = 0;
  TGuardianReason reason = TGuardianReason::ReportFailed;
  pid_t thread = 0;  // the failing thread
  siginfo_t info{};
  ucontext_t context{};  // the failing thread's registers at the fault
};

// Guardian to program: done (whether or not a report could be written).
struct TGuardianAnswer {
  std::uint32_t magic = GuardianMagic;
  std::int32_t reported = 0;  // 1: a report was written to the program's log
};

// The one-line text of a reason, for the line that heads the guardian's report.
inline const char* GuardianReasonText(TGuardianReason reason) {
  switch (reason) {
    case TGuardianReason::ReporterFault: return "the crash reporter failed while reporting";
    case TGuardianReason::ReportLimitPassed: return "the crash reporter did not finish its report in time";
    case TGuardianReason::NoSignalWorker: return "the crash reporter's reporting thread was not running";
    case TGuardianReason::NoMemory: return "there was no memory left to make the report";
    case TGuardianReason::NoDescriptor: return "there was no descriptor left to make the report";
    case TGuardianReason::ReportFailed: return "the crash reporter could not make its report";
  }
  return "the crash reporter could not make its report";
}

}  // namespace dz
