#include "platform/PhaseTimes.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

namespace dz {

namespace {
constexpr std::size_t PhaseCount = static_cast<std::size_t>(TReportPhase::Count);
constexpr std::array<const char*, PhaseCount> PhaseNames = {"facts", "modules", "stacks", "text", "minidump", "log"};
// One report is built at a time (under the processing lock); the atomics only keep a
// benchmark's reading of them well defined.
std::array<std::atomic<double>, PhaseCount> seconds;
std::atomic<int> output{-1};
}  // namespace

void ResetPhaseTimes() {
  for (auto& s : seconds) s = 0;
}

TPhaseTimer::~TPhaseTimer() {
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::atomic<double>& s = seconds[static_cast<std::size_t>(phase_)];
  s = s + spent;
}

void SetPhaseTimesOutput(int fd) { output = fd; }

void WritePhaseTimes() {
  const int fd = output;
  if (fd < 0) return;
  char line[256];
  int used = 0;
  for (std::size_t i = 0; i < PhaseCount; ++i)
    used += std::snprintf(line + used, sizeof line - used, "%s%s=%.6f", i ? " " : "", PhaseNames[i], seconds[i].load());
  used += std::snprintf(line + used, sizeof line - used, "\n");
  [[maybe_unused]] const ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(used));
}

}  // namespace dz
