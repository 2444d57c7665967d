#include "platform/ThreadStart.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/WakeSignal.h"

namespace dz {

void StartDetachedThread(std::function<void()> body, int waitMs) {
  struct TStarted {
    std::atomic<bool> running{false};
    TWakeSignal signal;
  };
  // Shared: the thread may outlive a wait that gave up.
  const auto started = std::make_shared<TStarted>();
  const std::uint32_t seen = started->signal.Seen();
  std::thread([started, body = std::move(body)] {
    started->running = true;
    started->signal.Notify();
    body();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!started->running) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    started->signal.WaitPast(seen, static_cast<int>(left.count()));
  }
}

}  // namespace dz
