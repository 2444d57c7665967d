#pragma once
// A counter one thread waits on and another bumps to wake it at once: the failing thread
// and the reporter thread hand work to each other through it instead of polling. Both
// sides are lock- and allocation-free (an atomic and the futex system call), so the
// failing thread may wait inside a signal handler.
#include <atomic>
#include <cstdint>

namespace dz {

class TWakeSignal {
 public:
  // The count to pass to WaitPast: read before checking the condition waited for.
  std::uint32_t Seen() const { return count_.load(std::memory_order_acquire); }
  // Wakes every waiter (signal-handler safe).
  void Notify();
  // Sleeps until the count moves past `seen` or `timeoutMs` passes (signal-handler safe).
  void WaitPast(std::uint32_t seen, int timeoutMs);
  // Sleeps until `done` is set (by a thread that then calls Notify) or `timeoutMs` passes;
  // whether it was set. Signal-handler safe.
  bool WaitUntil(const std::atomic<bool>& done, int timeoutMs);

 private:
  std::atomic<std::uint32_t> count_{0};
};

}  // namespace dz
