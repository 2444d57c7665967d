/*
 * Wraps one POSIX socket for TCP or UDP, with OpenSSL layered on after Connect when StartTls is
 * called. Connect resolves the host within the time-out, connects without blocking and logs the
 * peer address. After that, SendBuffer/SendText and Receive/ReadReply bound every wait with poll,
 * against both TimeoutMs and the shared Deadline. Every failure goes through RaiseError, which
 * wraps the message with the traffic and error logs and the destination. Failures during a
 * transfer go through FailConnection first, so the socket is closed before the error is raised.
 */
#include "transport/ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport/HostResolver.h"

namespace dz {

namespace {
using TClock = std::chrono::steady_clock;

// Reads the current flags and changes only O_NONBLOCK, so the other flags set on the descriptor
// are kept.
void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// True only when `events` became ready in time. A poll error, or running out of time, gives false.
bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // After EINTR the wait is worked out again from the fixed deadline, so signals cannot stretch
    // the total wait beyond timeoutMs.
    const int n = poll(&p, 1, MillisecondsLeft(deadline));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

// Empties OpenSSL's per-thread error queue and joins its entries with "; ". Emptying it also keeps
// old entries out of the next failure's text.
std::string TlsErrorText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "the connection ended during the negotiation" : text;
}

// With TLS, a numeric host is checked against the certificate's IP entries, and only a name is
// sent as SNI and checked as a host name.
bool IsIpAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}
}  // namespace

std::string SystemErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

TVaviroClientSocket::TVaviroClientSocket(std::string host, std::uint32_t timeoutMs, bool stream, std::uint16_t port)
    : TimeoutMs(timeoutMs), host_(std::move(host)), port_(port), stream_(stream) {}

TVaviroClientSocket::~TVaviroClientSocket() {
  CloseTls();
  if (socket_ >= 0) close(socket_);
}

void TVaviroClientSocket::Connect() {
  if (connected_) return;
  socket_ = socket(AF_INET, (stream_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (socket_ < 0) RaiseError("Invalid socket: \"" + SystemErrorText(errno) + "\".");
  // The name is looked up within the same bounds as the connection: a name server that
  // never answers holds the program no longer than one that refuses.
  bool timedOut = false;
  // The lookup ends at the earlier of the time-out and the Deadline. For example, with TimeoutMs
  // 30000 and 5 s left to the Deadline, it gets 5 s.
  const auto resolved =
      ResolveIpv4(host_, std::min<TDeadline>(TClock::now() + std::chrono::milliseconds(TimeoutMs), Deadline), timedOut);
  if (!resolved) {
    close(socket_);
    socket_ = -1;
    throw EVaviroSocketError("Unable to resolve host \"" + host_ + "\"" +
                             (timedOut ? ": the name server did not answer in time." : "."));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = *resolved;
  address.sin_port = htons(port_);
  // Connecting waits at most the time-out; a host that never answers does not hold the
  // program for the system's minutes of retries.
  SetBlocking(socket_, false);
  int result = connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int error = result == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    error = ETIMEDOUT;
    // If poll runs out of time, `error` stays ETIMEDOUT. If the socket becomes writable, SO_ERROR
    // gives the connect's own result, where 0 means connected.
    if (WaitFor(socket_, POLLOUT, WaitBound(TimeoutMs))) {
      socklen_t size = sizeof error;
      if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  if (error != 0) {
    close(socket_);
    socket_ = -1;
    RaiseError("Connection error: \"" + SystemErrorText(error) + "\"");
  }
  // Sends wait for room in poll, each bounded; the socket itself never blocks.
  connected_ = true;
  // s_addr is in network byte order, so the bytes are already in dotted order: 10, 0, 0, 5 print
  // as 10.0.0.5.
  const auto* ip = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
  TrafficLog = "Connected to " + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) +
               "." + std::to_string(ip[3]) + " port " + std::to_string(port_) + "\r\n";
  // The error log holds only the replies since the last command, so a new connection starts it
  // empty.
  ErrorLog.clear();
}

// SSL_free is called before SSL_CTX_free, because the session refers to its context. Both pointers
// are reset so a second call does nothing.
void TVaviroClientSocket::CloseTls() {
  if (ssl_) SSL_free(ssl_);
  if (context_) SSL_CTX_free(context_);
  ssl_ = nullptr;
  context_ = nullptr;
}

void TVaviroClientSocket::Disconnect() {
  CloseTls();
  const int fd = socket_;
  socket_ = -1;
  connected_ = false;
  // The state is reset before close. A failed close is still reported, with the logs as they were,
  // while the socket already counts as closed.
  if (fd >= 0 && close(fd) != 0) RaiseError("Cannot close the socket: \"" + SystemErrorText(errno) + "\"");
  TrafficLog.clear();
  ErrorLog.clear();
}

// Returns how many bytes were written, which may be fewer than `count`. The result is 0 when not
// connected. Any failure raises through FailConnection.
int TVaviroClientSocket::SendBuffer(const char* bytes, int count) {
  if (!connected_) return 0;
  int sent = 0;
  // A peer that stops reading holds a send at most the time-out, and never past the Deadline.
  const auto deadline = std::min<TDeadline>(TClock::now() + std::chrono::milliseconds(TimeoutMs), Deadline);
  if (ssl_) {
    for (;;) {
      sent = SSL_write(ssl_, bytes, count);
      if (sent > 0) break;
      const int reason = SSL_get_error(ssl_, sent);
      // A TLS write can need to read first, for example during renegotiation, so the wait is for
      // whichever direction OpenSSL asked for.
      const short events = reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      if ((reason != SSL_ERROR_WANT_WRITE && reason != SSL_ERROR_WANT_READ) ||
          !WaitFor(socket_, events, MillisecondsLeft(deadline))) {
        FailConnection("Error into \"send\": \"" + TlsErrorText() + "\"");
      }
    }
  } else {
    for (;;) {
      sent = static_cast<int>(send(socket_, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT));
      // An interrupted send is retried at once. A full buffer waits for room until the deadline.
      if (sent >= 0 || errno == EINTR) {
        if (sent >= 0) break;
        continue;
      }
      const int error = errno;
      if ((error == EAGAIN || error == EWOULDBLOCK) && WaitFor(socket_, POLLOUT, MillisecondsLeft(deadline))) continue;
      // A full buffer that never drained is reported as ETIMEDOUT rather than EAGAIN.
      FailConnection("Error into \"send\": \"" + SystemErrorText(error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error) + "\"");
    }
  }
  // A command was sent, so the replies logged before it are dropped from the error log.
  ErrorLog.clear();
  return sent;
}

int TVaviroClientSocket::SendText(const std::string& text) {
  std::size_t total = 0;
  while (total < text.size()) {
    // Pieces are at most SendPiece bytes, so OnSent is told every kilobyte. A short or zero send
    // stops the loop, and the bytes sent so far are returned.
    const int piece = static_cast<int>(std::min(SendPiece, text.size() - total));
    const int sent = SendBuffer(text.data() + total, piece);
    if (sent <= 0) break;
    total += static_cast<std::size_t>(sent);
    // Reports the position of the next byte counted from 1. After sending 1024 of 3000 bytes,
    // OnSent gets (1025, 3000).
    if (OnSent) OnSent(*this, total + 1, text.size());
  }
  return static_cast<int>(total);
}

int TVaviroClientSocket::Available() {
  if (!connected_) return 0;
  // Bytes OpenSSL has already decrypted sit in its own buffer, and FIONREAD on the socket cannot
  // see them, so they are counted first.
  if (ssl_ && SSL_pending(ssl_) > 0) return SSL_pending(ssl_);
  int count = 0;
  return ioctl(socket_, FIONREAD, &count) == 0 ? count : 0;
}

bool TVaviroClientSocket::WaitReadable(int timeoutMs) {
  if (!connected_) return false;
  // Decrypted data already held by OpenSSL would never wake poll, so it counts as readable at
  // once.
  if (ssl_ && SSL_pending(ssl_) > 0) return true;
  return WaitFor(socket_, POLLIN, timeoutMs);
}

// Returns the bytes read, or 0 when nothing is there yet. A closed or failed connection raises and
// never returns.
int TVaviroClientSocket::Receive(char* buffer, int count) {
  if (!connected_) return 0;
  int received = 0;
  if (ssl_) {
    received = SSL_read(ssl_, buffer, count);
    if (received > 0) return received;
    const int reason = SSL_get_error(ssl_, received);
    // Records of the protocol itself (a new session ticket) carry no data yet.
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return 0;
  } else {
    do received = static_cast<int>(recv(socket_, buffer, static_cast<std::size_t>(count), MSG_DONTWAIT));
    while (received < 0 && errno == EINTR);
    if (received > 0) return received;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  }
  // The peer closed the connection, or it failed: nothing more will come.
  const std::string reason = received == 0 ? "Connection closed by the peer" : SystemErrorText(errno);
  FailConnection("Error into \"recv\": \"" + reason + "\"");
}

int TVaviroClientSocket::WaitBound(std::uint32_t timeoutMs) const {
  // The time-out is capped at 2^30 ms so the cast to int cannot overflow, then cut to what is left
  // of the Deadline. For example, 30000 with 12000 ms left gives 12000.
  return std::min(static_cast<int>(std::min<std::uint32_t>(timeoutMs, 1u << 30)), MillisecondsLeft(Deadline));
}

std::string TVaviroClientSocket::ReadReply() {
  std::string reply;
  if (!WaitReadable(0)) return reply;
  char buffer[4096];
  for (;;) {
    // The quiet rule restarts with every byte: a peer that keeps talking meets the
    // Deadline instead, and one that talks too much the reply's limit.
    if (Deadline != NoDeadline && TClock::now() >= Deadline) RaiseError("Socket timeout.");
    // Asks for at most one byte past ReplyLimit, so an overlong reply is caught without reading
    // much more. For example, with limit 65536 and 65000 bytes held, the read asks for 537.
    const int want = static_cast<int>(std::min(sizeof buffer, ReplyLimit + 1 - std::min(reply.size(), ReplyLimit)));
    // A TLS read can return 0 with no data. In that case the loop just waits again below.
    const int received = Receive(buffer, want);
    if (received > 0) {
      const std::string piece(buffer, static_cast<std::size_t>(received));
      reply += piece;
      AppendToTail(TrafficLog, piece, LogTailBytes);
      AppendToTail(ErrorLog, piece, LogTailBytes);
      if (reply.size() > ReplyLimit) RaiseError("Reply longer than " + std::to_string(ReplyLimit) + " bytes.");
      // A datagram is a whole reply.
      if (!stream_ || ReplyComplete(reply)) break;
    }
    // No byte for ReplyQuietMs (or the Deadline reached) ends the reply with whatever has arrived.
    if (!WaitReadable(WaitBound(ReplyQuietMs))) break;
  }
  return reply;
}

std::string TVaviroClientSocket::ReadWithTimeout() {
  const auto deadline = std::min<TDeadline>(TClock::now() + std::chrono::milliseconds(TimeoutMs), Deadline);
  for (;;) {
    if (WaitReadable(MillisecondsLeft(deadline))) {
      std::string reply = ReadReply();
      // An empty ReadReply, such as a TLS record with no data, does not end the wait. The loop
      // goes on until the deadline runs out or the connection drops.
      if (!reply.empty()) return reply;
    }
    if (MillisecondsLeft(deadline) == 0 || !connected_) return {};
  }
}

std::string TVaviroClientSocket::ReadOrFail() {
  std::string reply = ReadWithTimeout();
  if (reply.empty()) RaiseError("Socket timeout.");
  return reply;
}

void TVaviroClientSocket::StartTls(const std::string& extraCaFile) {
  context_ = SSL_CTX_new(TLS_client_method());
  if (!context_) RaiseError("TLS negotiation failed: \"" + TlsErrorText() + "\"");
  // Protocols older than TLS 1.2 are refused.
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(context_);
  if (!extraCaFile.empty() && SSL_CTX_load_verify_locations(context_, extraCaFile.c_str(), nullptr) != 1)
    RaiseError("TLS negotiation failed: the trusted certificates \"" + extraCaFile + "\" cannot be read");
  // SSL_VERIFY_PEER makes the handshake fail on a certificate that does not chain to a trusted
  // authority.
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, socket_);
  if (IsIpAddress(host_)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host_.c_str());
    SSL_set1_host(ssl_, host_.c_str());
  }
  // The handshake is bounded by the receive and send time-outs, cut to what is left.
  const int handshakeMs = std::max(1, WaitBound(TimeoutMs));
  timeval limit{static_cast<time_t>(handshakeMs / 1000), static_cast<suseconds_t>(handshakeMs % 1000 * 1000)};
  setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The handshake runs in blocking mode, bounded by the socket time-outs set just above.
  SetBlocking(socket_, true);
  if (SSL_connect(ssl_) != 1) {
    // The verify result tells a rejected certificate apart from other handshake failures and gives
    // the more exact text.
    const long verify = SSL_get_verify_result(ssl_);
    const std::string reason =
        verify != X509_V_OK ? std::string("certificate not trusted: ") + X509_verify_cert_error_string(verify)
                            : TlsErrorText();
    CloseTls();
    RaiseError("TLS negotiation failed: \"" + reason + "\"");
  }
  // From here reads never block: a record without data must not hold a reply's read.
  SetBlocking(socket_, false);
  AppendTraffic("(TLS " + std::string(SSL_get_version(ssl_)) + ")\r\n");
}

void TVaviroClientSocket::FailConnection(const std::string& message) {
  // The connection is closed, but the error text still carries the dialogue so far.
  const std::string traffic = TrafficLog, errors = ErrorLog;
  Disconnect();
  TrafficLog = traffic, ErrorLog = errors;
  RaiseError(message);
}

void TVaviroClientSocket::RaiseError(const std::string& message) {
  std::string text;
  // An empty traffic log occurs nowhere.
  if (TrafficLog.empty() || message.find(TrafficLog) == std::string::npos)
    text = message + "\r\n\r\nError log:\r\n" + ErrorLog + "\r\n\r\nSocket log:\r\n" + TrafficLog;
  else if (message.rfind(TrafficLog, 0) == 0)
    text = "Error log:\r\n" + ErrorLog + "\r\n\r\nSocket log:\r\n" + message;
  else
    text = message + "\r\n\r\nError log:\r\n" + ErrorLog;
  text += "\r\n\r\nDestination: " + host_ + ":" + std::to_string(port_);
  // OnError sees the full text. Only the exception is cut to 1024 characters.
  if (OnError) OnError(*this, -1, text);
  if (text.size() > 1024) text = text.substr(0, 1024) + "...";
  if (QuietErrors) throw EVaviroSilentAbort();
  throw EVaviroSocketError(text);
}

}  // namespace dz
