#pragma once
// The go-to-source request: a double-click on a call-stack line of the detailed dialog asks
// the development environment that started the program to show that source line. It is
// one datagram on a Unix socket in the abstract namespace named "DidaziZez" followed by
// the environment's process id in decimal (0 when the program was not started from one);
// nothing happens when nobody listens there.
#include <sys/socket.h>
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

}  // namespace dz
