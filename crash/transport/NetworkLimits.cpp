#include "transport/NetworkLimits.h"

#include <algorithm>

namespace dz {

namespace {
constexpr const char* CutMark = "[...]\r\n";
}  // namespace

int MillisecondsLeft(TDeadline deadline, int cap) {
  if (deadline == NoDeadline) return cap;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

TNetworkLimits TNetworkLimits::Of(const TVaviroModuleOptions& o) {
  TNetworkLimits limits;
  limits.DeliverySeconds = std::max(1, o.DeliverySeconds());
  limits.ReplyBytes = static_cast<std::size_t>(std::max(1024, o.ReplyBytes()));
  limits.BodyBytes = static_cast<std::size_t>(std::max(1024, o.BodyBytes()));
  return limits;
}

TDeadline TNetworkLimits::Deadline() const {
  return std::min(Until, std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, DeliverySeconds)));
}

void AppendToTail(std::string& log, const std::string& piece, std::size_t keep) {
  log += piece;
  // Cut only once the log is well past its bound, so that a long dialogue is not copied
  // at every line.
  if (log.size() <= keep + keep / 2) return;
  log.erase(0, log.size() - keep);
  log.insert(0, CutMark);
}

}  // namespace dz
