#pragma once
// How long each phase of the last report took: the system's facts, the modules and
// processes, the call stacks, the report text, the minidump and the log. Kept for the benchmarks,
// which read them through a descriptor the program names; nothing else uses them.
// Normal context (the reporter thread), never a signal handler.
#include <chrono>

namespace dz {

enum class TReportPhase { Facts, Modules, Stacks, Text, Minidump, Log, Count };

// Starts the times of a new report at zero.
void ResetPhaseTimes();
// Adds to a phase's time the span this object lives.
class TPhaseTimer {
 public:
  explicit TPhaseTimer(TReportPhase phase) : phase_(phase), start_(std::chrono::steady_clock::now()) {}
  ~TPhaseTimer();
  TPhaseTimer(const TPhaseTimer&) = delete;
  TPhaseTimer& operator=(const TPhaseTimer&) = delete;

 private:
  TReportPhase phase_;
  std::chrono::steady_clock::time_point start_;
};
// The descriptor each report's times are written to, one line of seconds
// ("facts=0.0012 modules=... stacks=... text=... minidump=... log=..."); -1 (the default) for none.
void SetPhaseTimesOutput(int fd);
// Writes the line when a descriptor is set.
void WritePhaseTimes();

}  // namespace dz
