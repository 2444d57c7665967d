#pragma once
// The go-to-source request: a double-click on a call-stack line of the detailed dialog asks
// the development environment that started the program to show that source line. It is
// one datagram on a Unix socket in the abstract namespace named "DidaziZez" followed by
// the environment's process id in decimal (0 when the program was not started from one);
// nothing happens when nobody listens there. A listener takes requests only from
// processes of its own user: the kernel vouches for each sender's user id.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dz {

inline constexpr std::size_t GoToSourceRecordSize = 376;
inline constexpr std::size_t GoToSourceTextSlot = 90;  // 89 characters and a terminating zero

struct TGoToSourceRecord {
  std::string Unit, ClassName, Routine;
  std::int32_t Line = 0;
  std::int32_t LineOffset = -1;  // -1 when unknown
  std::uint32_t ModuleId1 = 0, ModuleId2 = 0;
  bool operator==(const TGoToSourceRecord&) const = default;
};

// The 376 little-endian bytes: an empty text, unit, class and procedure in 90-byte
// zero-terminated slots (longer texts cut to 89 characters), line, offset, the two
// module identification values.
std::string EncodeGoToSource(const TGoToSourceRecord& record);
std::optional<TGoToSourceRecord> DecodeGoToSource(const std::string& bytes);

// The socket's name without its leading zero byte: "DidaziZez" + `environmentId`.
std::string GoToSourceSocketName(std::uint32_t environmentId);

// The socket's address in the abstract namespace (a zero byte, then the name); its length.
socklen_t GoToSourceAddress(std::uint32_t environmentId, sockaddr_un& address);

// Sends one record; false (and nothing else happens) when no one listens.
bool SendGoToSource(std::uint32_t environmentId, const TGoToSourceRecord& record);

// A listener's socket, bound to the name for `environmentId` and asking the kernel for
// every sender's credentials from the start; -1 (errno set) when it cannot be made.
int ListenForGoToSource(std::uint32_t environmentId);

enum class TGoToSourceArrival {
  Accepted,       // a request from a process of the listener's user
  NoCredentials,  // the kernel named no sender: dropped
  OtherUser,      // sent by another user: dropped
  NotARecord,     // of the wrong size: dropped
  Failed,         // the socket failed (errno set)
};

struct TGoToSourceReceipt {
  TGoToSourceArrival Arrival = TGoToSourceArrival::Failed;
  TGoToSourceRecord Record;  // when Accepted
  std::size_t Size = 0;      // the datagram's length
  uid_t SenderUid = 0;       // when the kernel named the sender
  pid_t SenderPid = 0;
};

// Waits for one datagram on a socket from ListenForGoToSource (a signal ends the wait
// with Failed and errno EINTR) and says what it was.
TGoToSourceReceipt ReceiveGoToSource(int socket);

}  // namespace dz
