#include "transport/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace dz {

namespace {
std::optional<in_addr> LookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

// What the lookup's thread and its caller share; owned by both, so a caller that gave up
// leaves it to the thread.
struct TLookUp {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::optional<in_addr> address;
};
}  // namespace

std::optional<in_addr> ResolveIpv4(const std::string& host, TDeadline deadline, bool& timedOut) {
  timedOut = false;
  in_addr numeric{};
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) return numeric;
  const auto state = std::make_shared<TLookUp>();
  try {
    std::thread([state, host] {
      std::optional<in_addr> address = LookUp(host);
      const std::lock_guard<std::mutex> hold(state->lock);
      state->address = address;
      state->done = true;
      state->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread can be made: the lookup still has the resolver's own bounds.
    return LookUp(host);
  }
  std::unique_lock<std::mutex> hold(state->lock);
  if (!state->finished.wait_until(hold, deadline, [&] { return state->done; })) {
    timedOut = true;
    return std::nullopt;
  }
  return state->address;
}

}  // namespace dz
