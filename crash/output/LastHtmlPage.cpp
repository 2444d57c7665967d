#include "output/LastHtmlPage.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace dz {

namespace {
std::atomic<bool> watched{false};
std::atomic<int> sending{0};
std::mutex pageLock;
// Never destroyed: the program may write, and fail, while its globals are destroyed.
std::string& Page() {
  static std::string& page = *new std::string;
  return page;
}
bool begun = false;
bool headersEnded = false;

// A reporter thread never waits long on a lock a stopped writer may hold.
bool LockBriefly(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < 100; ++i) {
    if (lock.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}
}  // namespace

void CaptureLastHtmlPage(int fd, const void* bytes, std::size_t count) {
  if (fd != 1 || count == 0 || sending > 0) return;
  std::lock_guard<std::mutex> guard(pageLock);
  begun = true;
  std::string& page = Page();
  const std::size_t room = LastHtmlPageLimit - std::min(LastHtmlPageLimit, page.size());
  page.append(static_cast<const char*>(bytes), std::min(room, count));
  if (!headersEnded)
    headersEnded = page.find("\r\n\r\n") != std::string::npos || page.find("\n\n") != std::string::npos;
}

void SetStandardOutputWatched(bool on) { watched = on; }
bool StandardOutputWatched() { return watched; }

std::string LastHtmlPage() {
  std::unique_lock<std::mutex> lock(pageLock, std::defer_lock);
  return LockBriefly(lock) ? Page() : std::string();
}

TResponseState ResponseState() {
  std::unique_lock<std::mutex> lock(pageLock, std::defer_lock);
  // Unknown: the response is taken as begun without its headers ended, the safer guess.
  if (!LockBriefly(lock)) return {true, false};
  return {begun, headersEnded};
}

TSendingErrorPage::TSendingErrorPage() { ++sending; }
TSendingErrorPage::~TSendingErrorPage() { --sending; }
bool SendingErrorPage() { return sending > 0; }

void ResetLastHtmlPage() {
  std::lock_guard<std::mutex> guard(pageLock);
  Page().clear();
  begun = headersEnded = false;
}

}  // namespace dz
