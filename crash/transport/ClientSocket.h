#pragma once
// A blocking TCP or UDP client socket with time-outs, a traffic log (the connection line,
// every command sent, every reply received) and an error log (the replies since the last
// command), whose failures carry both logs and the destination. Optionally switched to TLS
// after connecting. Runs in the delivering thread only.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "transport/NetworkLimits.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace dz {

// Every socket and SMTP failure.
class EVaviroSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A failure with quiet errors set: ends the operation without an error text.
class EVaviroSilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

class TVaviroClientSocket {
 public:
  static constexpr std::size_t SendPiece = 1024;
  static constexpr int ReplyQuietMs = 1000;  // a reply is complete after this long without bytes
  static constexpr std::size_t LogTailBytes = 16 * 1024;  // what the logs keep of a long dialogue

  TVaviroClientSocket(std::string host, std::uint32_t timeoutMs, bool stream, std::uint16_t port);
  virtual ~TVaviroClientSocket();
  TVaviroClientSocket(const TVaviroClientSocket&) = delete;
  TVaviroClientSocket& operator=(const TVaviroClientSocket&) = delete;

  virtual void Connect();
  virtual void Disconnect();

  int SendBuffer(const char* bytes, int count);
  // In pieces of SendPiece bytes; OnSent gets (next unsent byte counted from 1, total).
  int SendText(const std::string& text);
  int Available();
  int Receive(char* buffer, int count);
  // What has arrived: empty at once when nothing is there; else every byte until the
  // reply is complete (ReplyComplete) or ReplyQuietMs pass without more. A reply still
  // coming at the Deadline raises "Socket timeout."; one longer than ReplyLimit raises too.
  std::string ReadReply();
  // ReadReply until it gives text or the time-out (or the Deadline) passes.
  std::string ReadWithTimeout();
  // ReadWithTimeout; "Socket timeout." when nothing came.
  std::string ReadOrFail();

  // Switches the connection to TLS, the certificate and host name checked against the
  // system's trusted authorities and `extraCaFile` (when not empty).
  void StartTls(const std::string& extraCaFile);
  bool Secure() const { return ssl_ != nullptr; }

  // Frames `message` with the logs and the destination, tells OnError, cuts it to 1024
  // characters and raises it (or aborts silently with QuietErrors).
  [[noreturn]] void RaiseError(const std::string& message);

  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }
  bool Connected() const { return connected_; }
  std::uint32_t TimeoutMs = 30000;
  // When the whole exchange must be over, whatever the peer sends; and the longest reply taken.
  TDeadline Deadline = NoDeadline;
  std::size_t ReplyLimit = 64 * 1024;
  bool QuietErrors = false;
  // Both keep their last LogTailBytes (AppendTraffic, and the replies received).
  std::string TrafficLog, ErrorLog;
  void AppendTraffic(const std::string& text) { AppendToTail(TrafficLog, text, LogTailBytes); }
  std::function<void(TVaviroClientSocket&, int code, const std::string& text)> OnError;
  std::function<void(TVaviroClientSocket&, std::size_t position, std::size_t total)> OnSent;

 protected:
  // Whether `reply` is whole already (the SMTP client knows its final lines).
  virtual bool ReplyComplete(const std::string&) const { return false; }

 private:
  bool WaitReadable(int timeoutMs);
  // Milliseconds until the sooner of `timeoutMs` from now and the Deadline.
  int WaitBound(std::uint32_t timeoutMs) const;
  // Disconnects and raises `message` with the logs as they were.
  [[noreturn]] void FailConnection(const std::string& message);
  void CloseTls();

  std::string host_;
  std::uint16_t port_;
  bool stream_;
  bool connected_ = false;
  int socket_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// The system's text for an errno value.
std::string SystemErrorText(int error);

}  // namespace dz
