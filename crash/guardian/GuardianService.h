#pragma once
// The guardian's work: it waits on its socket for the program's request, reports the
// failure from outside within a fixed time, and answers. End of file on the socket
// (the program ended, however) ends it.
#include <sys/types.h>

#include <chrono>

#include "platform/GuardianProtocol.h"

namespace dz {

// How long one report may take, seizure to answer: a little under the program's own
// wait for the answer, so that the answer comes while it still waits.
inline constexpr std::chrono::seconds GuardianActLimit{20};

// False when the record is not a request of this protocol's version, whole.
bool IsGuardianRequest(const void* data, std::size_t size);

class TGuardianService {
 public:
  TGuardianService(int socket, pid_t pid) : socket_(socket), pid_(pid) {}
  // Serves requests until the socket ends; the exit status: 0 at its end, 1 when it fails.
  int Run();

 private:
  // Seizes the process, reports, detaches; true when the report reached the log.
  bool Report(const TGuardianRequest& request, std::chrono::steady_clock::time_point deadline);
  void Answer(bool reported);

  int socket_;
  pid_t pid_;
};

}  // namespace dz
