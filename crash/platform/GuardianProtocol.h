#pragma once
// What a program carrying the reporter and its guardian (dzguard, a process of its own
// that reports a crash the program cannot report itself) say to each other over their
// socket pair (SOCK_SEQPACKET: one record a message, never split or merged).
//
// The program starts dzguard at start-up with its end of the pair as descriptor 3 and
// its own process id on the command line: `dzguard --pid PID`. Each message is one
// TGuardianRequest, written with a single write(2) (async-signal-safe, nothing
// allocated):
//   - Watch: the signal handler is about to have a fatal failure reported in the process.
//     The guardian holds the process (seized, still running) and answers. Should the
//     process then end, or take a signal that ends it, before it says Settled, the
//     guardian reports the failure from outside while the process is still there.
//   - Settled: the failure was reported in the process; the guardian lets it go. No answer.
//   - Report: the handler cannot have the failure reported in the process (see
//     TGuardianReason). The guardian stops every thread, writes the report, detaches and
//     answers; the handler then lets the signal's default action end the process.
// The handler waits for an answer within its limit. End of file on the socket (the
// program ended, however) ends the guardian.
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>

namespace dz {

inline constexpr std::uint32_t GuardianMagic = 0x445A4744;  // "DGZD"
inline constexpr std::uint32_t GuardianVersion = 2;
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
  EndedWhileReporting = 7,  // the process ended (or was ended by a signal) during its own report
};

enum class TGuardianMessage : std::int32_t {
  Report = 1,   // report this failure from outside now
  Watch = 2,    // hold the process while it reports this failure itself
  Settled = 3,  // the failure was reported in the process: let it go
};

// Program to guardian: the failure to report. Plain data, copied whole by the handler.
struct TGuardianRequest {
  std::uint32_t magic = GuardianMagic;
  std::uint32_t version = GuardianVersion;
  TGuardianMessage message = TGuardianMessage::Report;
  std::int32_t signal = 0;
  TGuardianReason reason = TGuardianReason::ReportFailed;
  pid_t thread = 0;  // the failing thread
  siginfo_t info{};
  ucontext_t context{};  // the failing thread's registers at the fault
};

// Guardian to program: a Watch or Report done (whether or not it could be).
struct TGuardianAnswer {
  std::uint32_t magic = GuardianMagic;
  TGuardianMessage message = TGuardianMessage::Report;  // what is answered
  std::int32_t done = 0;  // Report: 1 when a report reached the program's log; Watch: 1 when held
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
    case TGuardianReason::EndedWhileReporting: return "the process ended while its crash reporter was reporting";
  }
  return "the crash reporter could not make its report";
}

}  // namespace dz
