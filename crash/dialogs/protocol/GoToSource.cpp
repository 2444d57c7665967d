/*
 * Builds, sends and receives the fixed-size go-to-source datagram. EncodeGoToSource and
 * DecodeGoToSource lay the record's texts and numbers at fixed offsets, and GoToSourceAddress
 * turns an environment id into an abstract-namespace address. SendGoToSource fires one datagram at
 * that address without waiting. On the other side, ListenForGoToSource binds the socket once, and
 * each ReceiveGoToSource call then sorts one arrival by its sender's credentials and its size.
 */
#include "dialogs/protocol/GoToSource.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace dz {

namespace {
// Copies at most 89 bytes and writes no terminator: the caller's buffer is zero-filled, so the
// slot's last byte stays zero and a longer text is cut.
void PutText(std::string& out, std::size_t at, const std::string& text) {
  const std::size_t n = std::min(text.size(), GoToSourceTextSlot - 1);
  std::memcpy(out.data() + at, text.data(), n);
}

// Little-endian; a negative int32 cast to uint32 keeps its bits, so a LineOffset of -1 comes back
// as -1 after U32 and the cast in DecodeGoToSource.
void PutU32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

std::uint32_t U32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(in[at + i])) << (8 * i);
  return v;
}

// strnlen stops at the slot's end, so a slot with no zero byte yields at most 90 characters and
// never reads into the next field.
std::string Text(const std::string& in, std::size_t at) {
  const char* slot = in.data() + at;
  return std::string(slot, strnlen(slot, GoToSourceTextSlot));
}
}  // namespace

socklen_t GoToSourceAddress(std::uint32_t environmentId, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string name = GoToSourceSocketName(environmentId);
  // sun_path[0] stays zero from the memset, which puts the name in the abstract namespace; the
  // name is not terminated.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length ends at the name's last byte, because an abstract name is every byte inside the
  // length: for id 1234 the name has 13 characters and the length is offsetof(sun_path) + 14.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Offsets 0 to 89 stay zero as the empty first slot; 90, 180 and 270 take the three texts, and 360
// to 375 take the four numbers.
std::string EncodeGoToSource(const TGoToSourceRecord& r) {
  std::string out(GoToSourceRecordSize, '\0');
  PutText(out, 90, r.Unit);
  PutText(out, 180, r.ClassName);
  PutText(out, 270, r.Routine);
  PutU32(out, 360, static_cast<std::uint32_t>(r.Line));
  PutU32(out, 364, static_cast<std::uint32_t>(r.LineOffset));
  PutU32(out, 368, r.ModuleId1);
  PutU32(out, 372, r.ModuleId2);
  return out;
}

std::optional<TGoToSourceRecord> DecodeGoToSource(const std::string& bytes) {
  // Any other length is rejected, which ReceiveGoToSource reports as NotARecord.
  if (bytes.size() != GoToSourceRecordSize) return std::nullopt;
  TGoToSourceRecord r;
  r.Unit = Text(bytes, 90);
  r.ClassName = Text(bytes, 180);
  r.Routine = Text(bytes, 270);
  r.Line = static_cast<std::int32_t>(U32(bytes, 360));
  r.LineOffset = static_cast<std::int32_t>(U32(bytes, 364));
  r.ModuleId1 = U32(bytes, 368);
  r.ModuleId2 = U32(bytes, 372);
  return r;
}

std::string GoToSourceSocketName(std::uint32_t environmentId) { return "DidaziZez" + std::to_string(environmentId); }

bool SendGoToSource(std::uint32_t environmentId, const TGoToSourceRecord& record) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = GoToSourceAddress(environmentId, address);
  const std::string bytes = EncodeGoToSource(record);
  // MSG_DONTWAIT keeps a full listener queue from blocking the sender, and MSG_NOSIGNAL avoids
  // SIGPIPE; only a datagram accepted whole counts as sent.
  const bool sent = sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&address), length) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return sent;
}

int ListenForGoToSource(std::uint32_t environmentId) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Asked before binding, so that no datagram can arrive without its sender's credentials.
  const int on = 1;
  sockaddr_un address;
  const socklen_t length = GoToSourceAddress(environmentId, address);
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // close may change errno, so the error from setsockopt or bind is saved and put back for the
    // caller.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

TGoToSourceReceipt ReceiveGoToSource(int socket) {
  TGoToSourceReceipt receipt;
  // One byte more than a record, so a 377-byte datagram shows up as a size mismatch instead of
  // fitting; longer ones set MSG_TRUNC.
  std::string bytes(GoToSourceRecordSize + 1, '\0');
  iovec data{bytes.data(), bytes.size()};
  // Room for one credentials message plus some slack; if more control data arrives, MSG_CTRUNC
  // makes the check below drop the datagram.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + 64];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  // Arrival stays Failed and errno is left as recvmsg set it, for example EINTR after a signal.
  if (n < 0) return receipt;
  receipt.Size = static_cast<std::size_t>(n);
  const ucred* sender = nullptr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
      sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    // Descriptors are no part of a request: any passed along are closed at once.
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      // The number of descriptor ints in this control message; MSG_CMSG_CLOEXEC has already marked
      // them close-on-exec until they are closed here.
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        close(fd);
      }
    }
  }
  // Truncated control data may have lost credentials or descriptors, so the datagram is dropped
  // even when a sender was found.
  if (!sender || (message.msg_flags & MSG_CTRUNC)) {
    receipt.Arrival = TGoToSourceArrival::NoCredentials;
    return receipt;
  }
  receipt.SenderUid = sender->uid;
  receipt.SenderPid = sender->pid;
  // The uid comes from the kernel's credentials message, not from the datagram, and is compared
  // with the listener's real user id.
  if (sender->uid != getuid()) {
    receipt.Arrival = TGoToSourceArrival::OtherUser;
    return receipt;
  }
  // A truncated datagram is never decoded; otherwise only one of exactly 376 bytes decodes.
  const auto record = (message.msg_flags & MSG_TRUNC) ? std::nullopt : DecodeGoToSource(bytes.substr(0, receipt.Size));
  receipt.Arrival = record ? TGoToSourceArrival::Accepted : TGoToSourceArrival::NotARecord;
  if (record) receipt.Record = *record;
  return receipt;
}

}  // namespace dz
