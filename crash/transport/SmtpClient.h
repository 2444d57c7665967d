#pragma once
// Mail by SMTP: through the configured server (with an optional login, over TLS when the
// server offers it and a password is to be sent), or straight to each recipient's mail
// exchanger found by a DNS MX query. One conversation per recipient; the message carries
// the body and the packed attachments.
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "transport/ClientSocket.h"
#include "transport/Jobs.h"
#include "transport/SendProgress.h"
#include "transport/SendProgress.h"

namespace dz {

class TVaviroClientSMTP : public TVaviroClientSocket {
 public:
  using TVaviroClientSocket::TVaviroClientSocket;
  // Connects and takes the greeting (220).
  void Connect() override;
  // Sends `text` (CR LF added when missing) and reads the reply; true when its code is one
  // of `accepted`. Raises the socket error with the dialogue when the reply does not come
  // or has another code. A `secret` line is logged as "<password>".
  bool Command(const std::string& text, std::initializer_list<int> accepted, bool secret = false);
  const std::string& LastReply() const { return lastReply_; }

 protected:
  // A reply is whole once its last line is a final line: three digits and a space (or
  // the three digits alone), ending in CR LF.
  bool ReplyComplete(const std::string& reply) const override;

 private:
  std::string lastReply_;
};

// What one message needs besides the recipient.
struct TSmtpMessage {
  std::string From;  // MailSender: an address, or a display form with quotes or "<"
  std::string Server;
  std::uint16_t Port = 25;
  std::string User, Password;
  std::string Subject, Body;
  std::vector<TSentFile> Files;
  std::string ExtraCaFile;  // trusted besides the system's authorities, for STARTTLS
  std::uint32_t TimeoutMs = 30000;  // for each reply's first bytes
  TDeadline Deadline = NoDeadline;  // the whole conversation's end, however the server talks
  std::size_t ReplyBytes = 64 * 1024;
};

// The From header for `from`: as it is when it has quotes or "<", else the user's name
// in quotes and the address in angle brackets; and the envelope sender it gives.
std::string FromHeader(const std::string& from, const std::string& userName);
std::string EnvelopeSender(const std::string& fromHeader);
// Every run of control characters as one space.
std::string HeaderValue(const std::string& text);
// "Sat, 12 Dec 2026 14:30:05 +0100" for `when` in the local time zone.
std::string MailDate(std::time_t when);
// The whole DATA text: headers, the body part, one base64 part per existing file, the
// closing boundary; every line starting with "." doubled; then the final ".".
std::string ComposeMessage(const TSmtpMessage& m, const std::string& recipient, std::time_t when,
                           std::uint64_t messageNumber);

// One conversation: true when the server took the message. Failures raise.
bool SendOneMessage(const TSmtpMessage& m, const std::string& recipient, TSendProgress& progress);

// The DNS servers to ask for mail exchangers: the system's (resolv.conf), then a fixed
// public resolver.
std::vector<std::string> SystemDnsServers();
// The mail exchanger of the address's domain; raises "Cannot resolve the ... MX record."
// when no server names one. Each server is asked up to three times, none past `deadline`.
std::string FindMailExchanger(const std::string& address, std::uint32_t timeoutMs,
                              const std::vector<std::string>& servers, std::uint16_t dnsPort = 53,
                              TDeadline deadline = NoDeadline);

// The MX query for `domain`, and the exchange name in an answer (empty when there is none
// or the bytes do not hold one; never reads outside `answer`).
std::string MxQuery(const std::string& domain);
std::string ParseMxAnswer(const std::string& answer);

struct TSmtpDelivery {
  bool Direct = false;
  std::string Recipients;
  TSmtpMessage Message;
  std::vector<std::string> DnsServers;  // empty: SystemDnsServers()
  std::uint16_t DnsPort = 53;
  std::uint16_t DirectPort = 25;        // the exchangers' port (tests run their own)
  TNetworkLimits Limits;                // the deadline of the whole delivery, the longest reply
};
// Sends one message per recipient; true when at least one got through. Records the
// reporter error eeEmailSMTPError on any failure.
bool SendReportMail(const TSmtpDelivery& delivery, TSendProgress& progress);

}  // namespace dz
