#include "ListenCommand.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/protocol/GoToSource.h"

using namespace dz;

namespace {
const char* const ListenUsage =
    "usage: dztool listen [ID] [--count N]\n"
    "  prints the go-to-source requests sent to the development environment with process\n"
    "  id ID (default 0), N of them (above 0) or until interrupted\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "dztool listen: %s\n%s", message.c_str(), ListenUsage);
  return 2;
}
}  // namespace

int ListenCommand(int argc, char** argv) {
  std::uint32_t id = 0;
  long count = -1;  // until interrupted
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    char* end = nullptr;
    if (a == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], &end, 10);
      if (*end || count < 1) return Usage("--count needs a number above 0");
    } else {
      const unsigned long value = std::strtoul(a.c_str(), &end, 10);
      if (a.empty() || *end) return Usage("not a process id: " + a);
      id = static_cast<std::uint32_t>(value);
    }
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  const socklen_t length = GoToSourceAddress(id, address);
  const std::string name = GoToSourceSocketName(id);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return std::fprintf(stderr, "dztool listen: cannot listen on @%s: %s\n", name.c_str(), std::strerror(errno)), 1;
  std::fprintf(stderr, "dztool listen: waiting for go-to-source requests on @%s\n", name.c_str());
  std::string bytes(GoToSourceRecordSize + 1, '\0');
  for (long received = 0; count < 0 || received < count;) {
    const ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::fprintf(stderr, "dztool listen: %s\n", std::strerror(errno)), 1;
    const auto record = DecodeGoToSource(bytes.substr(0, static_cast<std::size_t>(n)));
    if (!record) {
      std::fprintf(stderr, "dztool listen: a datagram of %zd bytes is no go-to-source request\n", n);
      continue;
    }
    std::printf("%s %s %s line %d offset %d module %u %u\n", record->Unit.c_str(), record->ClassName.c_str(),
                record->Routine.c_str(), record->Line, record->LineOffset, record->ModuleId1, record->ModuleId2);
    std::fflush(stdout);
    ++received;
  }
  close(fd);
  return 0;
}
