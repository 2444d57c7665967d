#pragma once
// The guardian's work: it waits on its socket for the program's messages, holds the
// process while it reports a failure itself, reports the failure from outside within a
// fixed time when asked (or when the process ends while held), and answers. End of
// file on the socket (the program ended, however) ends it.
#include <sys/types.h>

#include <chrono>

#include "platform/GuardianProtocol.h"

namespace dz {

// How long one report may take, seizure to answer: a little under the program's own
// wait for the answer, so that the answer comes while it still waits.
inline constexpr std::chrono::seconds GuardianActLimit{20};

// False when the record is not a request of this protocol's version, whole.
bool IsGuardianRequest(const void* data, std::size_t size);

class TProcessSeizure;

class TGuardianService {
 public:
  TGuardianService(int socket, pid_t pid);
  ~TGuardianService();
  // Serves requests until the socket ends; the exit status: 0 at its end, 1 when it fails.
  int Run();

 private:
  enum class TReceived { Message, Nothing, End, Failed };
  // The next message, waiting at most `milliseconds` (-1: as long as it takes).
  TReceived Receive(TGuardianRequest& message, int milliseconds);
  // Holds the process while it reports `failure` itself, until it settles, hands the
  // failure over, or ends (then reported from here). False when the socket ended.
  bool Watch(const TGuardianRequest& failure);
  // Reports within the act limit, from `seizure` (fresh, or the watch's hold); true
  // when the report reached the log.
  bool ReportWithin(const TGuardianRequest& request, TProcessSeizure& seizure);
  // Stops every task, writes the report and stores it; true when it reached the log.
  bool Report(const TGuardianRequest& request, TProcessSeizure& seizure);
  void Answer(TGuardianMessage message, bool done);

  int socket_;
  pid_t pid_;
  int stops_ = -1;  // a signalfd for SIGCHLD: a held task stopped
};

}  // namespace dz
