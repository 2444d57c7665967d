#pragma once
// The bounds every network exchange of a delivery keeps, so that no peer holds or grows
// a failing program: an absolute deadline for the whole delivery (however the peer
// trickles its bytes) and caps on what is kept of its answers. Taken from the options'
// [Limits].
#include <chrono>
#include <cstddef>
#include <string>

#include "capture/options/ModuleOptions.h"

namespace dz {

using TDeadline = std::chrono::steady_clock::time_point;

// No deadline at all: for exchanges whose caller bounds them another way.
inline constexpr TDeadline NoDeadline = TDeadline::max();

// Milliseconds until `deadline` (0 once it has passed), at most `cap`.
int MillisecondsLeft(TDeadline deadline, int cap = 1 << 30);

struct TNetworkLimits {
  int DeliverySeconds = 20;
  std::size_t ReplyBytes = 64 * 1024;
  std::size_t BodyBytes = 8 * 1024 * 1024;

  // The end of the whole delivery when several channels share one (a report sent by mail
  // and to a web server is one delivery): no channel runs past it.
  TDeadline Until = NoDeadline;

  static TNetworkLimits Of(const TVaviroModuleOptions& o);
  // The deadline of an exchange that starts now: DeliverySeconds from now, and never past
  // Until.
  TDeadline Deadline() const;
};

// Appends `piece` to a log and keeps only its last `keep` bytes (marked as cut), so a
// peer that never stops talking cannot make the log grow without end.
void AppendToTail(std::string& log, const std::string& piece, std::size_t keep);

}  // namespace dz
