#include "platform/ThreadStart.h"

#include <atomic>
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
  std::thread([started, body = std::move(body)] {
    started->running = true;
    started->signal.Notify();
    body();
  }).detach();
  started->signal.WaitUntil(started->running, waitMs);
}

}  // namespace dz
