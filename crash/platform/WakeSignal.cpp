/*
 * Builds the wake signal on a futex whose word is the 32-bit counter itself. Notify bumps the
 * counter and wakes every waiter; WaitPast sleeps only while the counter still holds the value
 * read earlier; WaitUntil loops over both against a steady-clock deadline.
 */
#include "platform/WakeSignal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace dz {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the futex word is the counter itself");

void TWakeSignal::Notify() {
  // The bump comes before the wake, so a waiter about to sleep on the old value finds the word
  // changed and returns at once.
  count_.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void TWakeSignal::WaitPast(std::uint32_t seen, int timeoutMs) {
  const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  // Returns at once when the count has already moved; an interruption ends the wait early,
  // which the callers' loops allow for.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count_), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

bool TWakeSignal::WaitUntil(const std::atomic<bool>& done, int timeoutMs) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Read before testing done, so a Notify landing between the test and the wait has already
    // moved the count, and the wait returns at once instead of sleeping.
    const std::uint32_t seen = Seen();
    if (done) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return false;
    WaitPast(seen, static_cast<int>(left));
  }
}

}  // namespace dz
