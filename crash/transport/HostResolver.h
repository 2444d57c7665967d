#pragma once
// Host names resolved within a deadline. getaddrinfo has no time-out of its own: a name
// server that never answers holds it for as long as resolv.conf's time-outs and attempts
// allow (minutes, where they are set high), which would hold a failing program past its
// delivery limit. The lookup therefore runs on a thread of its own, and a caller whose
// deadline passes leaves that thread to finish alone.
#include <netinet/in.h>

#include <optional>
#include <string>

#include "transport/NetworkLimits.h"

namespace dz {

// The first IPv4 address of `host` (a name or a dotted address), or nothing when the name
// has none or no answer came before `deadline`. `timedOut` tells the two apart.
std::optional<in_addr> ResolveIpv4(const std::string& host, TDeadline deadline, bool& timedOut);

}  // namespace dz
