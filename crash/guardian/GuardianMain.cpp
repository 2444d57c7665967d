// dzguard: the guardian of a program that carries the crash reporter. The program
// starts it with one end of a socket pair as descriptor 3; when the program's failure
// cannot be reported in the program, the guardian reports it from outside.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "guardian/GuardianService.h"

namespace {
constexpr const char* Usage = "usage: dzguard --pid PID   (its socket to the program is descriptor 3)\n";

// The process id of `--pid PID`, the only command line; 0 for any other.
pid_t PidArgument(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--pid") != 0) return 0;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(argv[2], &end, 10);
  if (errno || end == argv[2] || *end || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  return static_cast<pid_t>(pid);
}

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}
}  // namespace

int main(int argc, char** argv) {
  const pid_t pid = PidArgument(argc, argv);
  if (!pid) {
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    std::fputs(Usage, help ? stdout : stderr);
    return 2;
  }
  // The program may have lowered its own limits before starting it (its address space,
  // to test itself running out of memory): the guardian takes what the hard limits allow.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(resource, &limit);
    }
  }
  // It ends with the program through its socket: the program's end, however it comes,
  // closes the program's end of it. (A parent-death signal would not do: it follows the
  // thread that started the guardian, which may end long before the program, even in the
  // middle of a report.) A program that ended before this started has no guardian to keep.
  if (::getppid() != pid) return 1;
  if (!IsSocket(dz::GuardianSocketDescriptor)) {
    std::fprintf(stderr, "dzguard: descriptor %d is not the program's socket\n", dz::GuardianSocketDescriptor);
    return 2;
  }
  // None of the program's other descriptors stays open here.
  ::close_range(dz::GuardianSocketDescriptor + 1, ~0U, 0);
  return dz::TGuardianService(dz::GuardianSocketDescriptor, pid).Run();
}
