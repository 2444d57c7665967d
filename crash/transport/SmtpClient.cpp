/*
 * Sends a report by SMTP, one conversation per recipient. SendReportMail copies the delivery's
 * message, fixes one deadline from the limits and expands variables. For each recipient it may
 * first find the mail exchanger with a hand-built DNS MX query, then runs SendOneMessage.
 * SendOneMessage drives TVaviroClientSMTP through the greeting, HELO or EHLO with optional
 * STARTTLS and AUTH LOGIN, the envelope, and the DATA text built by ComposeMessage. Each step goes
 * on only when the one before got an accepted reply, and SendReportMail turns failures into
 * warnings.
 */
#include "transport/SmtpClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>

#include "capture/engine/Warnings.h"
#include "capture/options/ExpandVariables.h"
#include "transport/MailClient.h"
#include "encodings/Base64.h"
#include "platform/Modules.h"
#include "platform/SystemProbes.h"
#include "report/SystemInformation.h"

namespace dz {

namespace {
constexpr const char* Boundary = "=_xcjvnxkbhvfkxzhfdbvzldjhfv";
constexpr const char* CRLF = "\r\n";
constexpr const char* PublicResolver = "9.9.9.9";

// The reply's leading digits, at most nine: "250-OK" gives 250. A reply without a leading digit
// gives 0, which none of the accepted lists here holds.
int ReplyCode(const std::string& reply) {
  int code = 0;
  for (std::size_t i = 0; i < reply.size() && i < 9 && std::isdigit(static_cast<unsigned char>(reply[i])); ++i)
    code = code * 10 + (reply[i] - '0');
  return code;
}

// Only regular files count, so ComposeMessage leaves out a missing path or a directory.
bool FileExists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A line starting with "." gets another one, so that no line of the text can end the
// message early; the receiving server takes the extra one away.
std::string DotStuffed(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  // The text's start counts as a line start, and only '\n' ends a line: ".a\n.b" becomes
  // "..a\n..b".
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

// A name inside quotes in a header: no control characters, no quote.
std::string QuotedName(const std::string& name) {
  std::string value = HeaderValue(name);
  // Control characters are folded first, then quotes become underscores: say "x" turns into say
  // _x_.
  std::replace(value.begin(), value.end(), '"', '_');
  return value;
}

// Cut to 250 characters, so the HELO and EHLO lines stay bounded.
std::string LocalHostName() { return probes::HostName().substr(0, 250); }

// A line matches when, after its four-character code prefix such as "250-" and with trailing CR
// and spaces trimmed and upper-cased, it equals the keyword or starts with it and a space.
// "250-starttls\r" offers STARTTLS, "250-STARTTLSX" does not. The keyword must be passed in upper
// case.
bool Offers(const std::string& ehloReply, const std::string& keyword) {
  std::size_t start = 0;
  while (start < ehloReply.size()) {
    std::size_t end = ehloReply.find('\n', start);
    if (end == std::string::npos) end = ehloReply.size();
    std::string line = ehloReply.substr(start, end - start);
    if (line.size() > 4) {
      line = line.substr(4);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::toupper(c); });
      if (line == keyword || line.rfind(keyword + " ", 0) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}
}  // namespace

// --- The SMTP client -----------------------------------------------------------------

void TVaviroClientSMTP::Connect() {
  TVaviroClientSocket::Connect();
  // The greeting is read before any command; any code other than 220 raises with the dialogue so
  // far.
  lastReply_ = ReadOrFail();
  if (ReplyCode(lastReply_) != 220) RaiseError(TrafficLog);
}

bool TVaviroClientSMTP::ReplyComplete(const std::string& reply) const {
  // Example: "250-a\r\n250 b\r\n" ends in the final line "250 b" and is complete. "250-a\r\n"
  // alone is not, so reading goes on. The search starts before the closing CR LF so that it finds
  // the previous line's end.
  if (reply.size() < 5 || reply.compare(reply.size() - 2, 2, CRLF) != 0) return false;
  const std::size_t previous = reply.rfind('\n', reply.size() - 3);
  const std::size_t start = previous == std::string::npos ? 0 : previous + 1;
  const std::string line = reply.substr(start, reply.size() - 2 - start);
  if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](unsigned char c) { return std::isdigit(c); }))
    return false;
  return line.size() == 3 || line[3] == ' ';
}

bool TVaviroClientSMTP::Command(const std::string& text, std::initializer_list<int> accepted, bool secret) {
  if (text.empty()) return false;
  std::string line = text;
  // ComposeMessage's text ends in a bare ".", so this adds the CR LF that makes it the end-of-data
  // line.
  if (line.size() < 2 || line.compare(line.size() - 2, 2, CRLF) != 0) line += CRLF;
  if (SendText(line) == static_cast<int>(line.size())) {
    // A password never reaches the dialogue that error texts carry.
    AppendTraffic(secret ? std::string("<password>") + CRLF : line);
    ErrorLog.clear();
    lastReply_ = ReadOrFail();
    const int code = ReplyCode(lastReply_);
    if (std::find(accepted.begin(), accepted.end(), code) != accepted.end()) return true;
  }
  // Reached on a short send or on a code outside `accepted`; the traffic log goes with the error.
  RaiseError(TrafficLog);
}

// --- The message -----------------------------------------------------------------------

std::string HeaderValue(const std::string& text) { return FoldControlCharacters(text); }

std::string FromHeader(const std::string& from, const std::string& userName) {
  const std::string value = HeaderValue(from);
  // A value with a quote or "<" is kept whole as a display form. A bare "a@b" for user "u" gives
  // "\"u\" <a@b>".
  if (value.find('"') != std::string::npos || value.find('<') != std::string::npos) return value;
  return "\"" + QuotedName(userName) + "\" <" + value + ">";
}

std::string EnvelopeSender(const std::string& fromHeader) {
  // After the quoted name comes the address: "\"u\" <a@b>" gives "a@b" once the final ">" is
  // dropped. Without "\" <" the header is returned whole, so a bare address passes through.
  const std::size_t at = fromHeader.find("\" <");
  if (at == std::string::npos) return fromHeader;
  const std::string rest = fromHeader.substr(at + 3);
  return rest.empty() ? rest : rest.substr(0, rest.size() - 1);
}

std::string MailDate(std::time_t when) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  // The zone offset is written in whole hours: 3600 s gives +0100, -18000 s gives -0500.
  const long hours = std::lround(static_cast<double>(local.tm_gmtoff) / 3600.0);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld00", days[local.tm_wday], local.tm_mday,
                months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                hours < 0 ? '-' : '+', hours < 0 ? -hours : hours);
  return text;
}

std::string ComposeMessage(const TSmtpMessage& m, const std::string& recipient, std::time_t when,
                           std::uint64_t messageNumber) {
  std::string text;
  text += "Date: " + MailDate(when) + CRLF;
  text += "From: " + FromHeader(m.From, probes::LoginName()) + CRLF;
  text += "Subject: " + HeaderValue(m.Subject) + CRLF;
  text += "To: <" + HeaderValue(recipient) + ">" + CRLF;
  text += std::string("Content-Type: multipart/mixed; boundary=\"") + Boundary + "\";" + CRLF + "MIME-Version: 1.0" + CRLF;
  // messageNumber comes from the steady clock's milliseconds in SendOneMessage.
  text += "Message-ID: <" + std::to_string(messageNumber) + "@didazizez.invalid>" + CRLF;
  text += CRLF;
  text += "This is a multi-part message in MIME format\r\n\r\n";
  text += std::string("--") + Boundary + CRLF + "Content-Type: text/plain" + CRLF + "Content-Transfer-Encoding: 7bit" +
          CRLF + CRLF + m.Body + CRLF;
  for (const TSentFile& file : m.Files) {
    // Files gone since the report was packed are left out silently.
    if (!FileExists(file.Path)) continue;
    const std::string name = QuotedName(file.DisplayName.empty() ? FilePart(file.Path) : file.DisplayName);
    const std::size_t dot = name.rfind('.');
    std::string upper = dot == std::string::npos ? std::string() : name.substr(dot);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Only a ".png" extension, in any case, gets image/png; every other file goes as octet-stream.
    const std::string type = upper == ".PNG" ? "image/png" : "application/octet-stream";
    text += std::string(CRLF) + "--" + Boundary + CRLF + "Content-Type: " + type + ";" + CRLF + "        name=\"" + name +
            "\"" + CRLF + "Content-Transfer-Encoding: base64" + CRLF + "Content-Disposition: attachment;" + CRLF +
            "        filename=\"" + name + "\"" + CRLF + CRLF + Base64EncodeFile(file.Path) + CRLF;
  }
  text += std::string("--") + Boundary + "--" + CRLF;
  // The whole text is dot-stuffed before the lone "." is added, so only that last line can end the
  // data.
  return DotStuffed(text) + ".";
}

// --- One conversation ---------------------------------------------------------------------

bool SendOneMessage(const TSmtpMessage& m, const std::string& recipient, TSendProgress& progress) {
  progress.SetStatusWithPrefix(progress.Text(TProgressText::Connecting));
  TVaviroClientSMTP client(m.Server, m.TimeoutMs, true, m.Port);
  client.Deadline = m.Deadline;
  client.ReplyLimit = m.ReplyBytes;
  // Connect raises when the server cannot be reached or does not greet with 220.
  client.Connect();
  const std::string from = FromHeader(m.From, probes::LoginName());
  // The envelope sender comes from the same From header the message carries.
  const std::string sender = "MAIL FROM:<" + EnvelopeSender(from) + ">";
  progress.SetStatusWithPrefix(progress.Text(TProgressText::Connected));
  // Only a login uses EHLO, whose reply lists STARTTLS; without one a plain HELO is enough.
  if (!m.User.empty() || !m.Password.empty()) {
    client.Command("EHLO " + LocalHostName(), {250});
    // A password goes only over an encrypted connection when the server offers one; a
    // failed negotiation fails the delivery instead of falling back to clear text.
    if (Offers(client.LastReply(), "STARTTLS")) {
      client.Command("STARTTLS", {220});
      client.StartTls(m.ExtraCaFile);
      client.Command("EHLO " + LocalHostName(), {250});
    }
    // RSET clears any transaction state before the envelope starts.
    client.Command("RSET", {250});
    // 500 and 502 are accepted as well, so a server without AUTH LOGIN lets the conversation go on
    // to MAIL FROM without a login.
    client.Command("AUTH LOGIN", {334, 500, 502});
    client.Command(Base64Encode(m.User), {334, 500, 502});
    // `secret` keeps even the encoded password out of the traffic log.
    client.Command(Base64Encode(m.Password), {235, 500, 502}, true);
  } else {
    client.Command("HELO " + LocalHostName(), {250});
    client.Command("RSET", {250});
  }
  client.Command(sender, {250});
  progress.SetStatusWithPrefix(progress.Text(TProgressText::Sending));
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  const std::string text = ComposeMessage(m, recipient, std::time(nullptr), ticks);
  client.Command("RCPT TO:<" + HeaderValue(recipient) + ">", {250, 251});
  client.Command("DATA", {354});
  // The byte callback is attached only while a window is up, and only for the DATA text: 512 KiB
  // of 2 MiB sent sets the bar to 25. It is cleared afterwards because it holds a reference to
  // `progress`.
  if (progress.Up())
    client.OnSent = [&progress](TVaviroClientSocket&, std::size_t position, std::size_t total) {
      progress.SetPosition(static_cast<int>(position * 100 / std::max<std::size_t>(total, 1)));
    };
  client.Command(text, {250});
  client.OnSent = nullptr;
  // Every failing step raised, so reaching here means the server answered the data with 250.
  return true;
}

// --- Mail exchangers -----------------------------------------------------------------------

std::vector<std::string> SystemDnsServers() {
  std::vector<std::string> servers;
  std::ifstream conf("/etc/resolv.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    // Only lines starting, after blanks, with "nameserver" count; the address ends at a blank, CR,
    // "#" or ";".
    if (at == std::string::npos || line.compare(at, 10, "nameserver") != 0) continue;
    at = line.find_first_not_of(" \t", at + 10);
    if (at == std::string::npos) continue;
    const std::string address = line.substr(at, line.find_first_of(" \t\r#;", at) - at);
    // The socket speaks IPv4; "0.0.0.0" names no server.
    if (address.find(':') == std::string::npos && address != "0.0.0.0") servers.push_back(address);
  }
  // The fixed public resolver is always last, so even a missing resolv.conf leaves one server to
  // ask.
  servers.push_back(PublicResolver);
  return servers;
}

std::string MxQuery(const std::string& domain) {
  // The domain follows the 12 fixed bytes as labels, each cut to 63 bytes and preceded by its
  // length. Empty labels from doubled or trailing dots are dropped: "mail.example.org" gives 4
  // mail 7 example 3 org.
  std::string query("AA\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string::npos) dot = domain.size();
    const std::string label = domain.substr(start, std::min<std::size_t>(dot - start, 63));
    if (!label.empty()) query += static_cast<char>(label.size()) + label;
    start = dot + 1;
  }
  // Five fixed bytes close the name and the question.
  query += std::string("\x00\x00\x0F\x00\x01", 5);
  return query;
}

namespace {
// A name at `at`, following compression pointers; empty when it runs past the end or
// loops. `end` is where the name ends in place (after its zero byte or first pointer).
std::string ReadName(const std::string& data, std::size_t at, std::size_t* end) {
  std::string name;
  bool jumped = false;
  // 128 steps bound pointer chains that loop back on themselves.
  for (int steps = 0; steps < 128; ++steps) {
    if (at >= data.size()) return {};
    const auto length = static_cast<unsigned char>(data[at]);
    if (length == 0) {
      if (!jumped && end) *end = at + 1;
      return name;
    }
    // A length byte of 192 or more is a two-byte pointer whose low 14 bits give an offset. `end`
    // is set only at the first pointer, where the name ends in place.
    if (length >= 192) {
      if (at + 1 >= data.size()) return {};
      if (!jumped && end) *end = at + 2;
      jumped = true;
      at = (static_cast<std::size_t>(length & 0x3F) << 8) | static_cast<unsigned char>(data[at + 1]);
      continue;
    }
    // A label running past the data, or a name over 255 bytes, gives an empty name.
    if (at + 1 + length > data.size() || name.size() + length > 255) return {};
    if (!name.empty()) name += '.';
    name.append(data, at + 1, length);
    at += 1 + length;
  }
  return {};
}

std::size_t Word(const std::string& data, std::size_t at) {
  // A big-endian 16-bit value; the caller has checked that both bytes lie inside `data`.
  return (static_cast<std::size_t>(static_cast<unsigned char>(data[at])) << 8) | static_cast<unsigned char>(data[at + 1]);
}
}  // namespace

std::string ParseMxAnswer(const std::string& answer) {
  std::size_t record = 0;
  // The question's name starts after the 12-byte header; `record` is left just past it.
  if (ReadName(answer, 12, &record).empty()) return {};
  record += 4;  // type and class of the question
  // Only the first record after the question is read. Its data length sits at offset 10 and its
  // data starts at 12.
  while (record + 12 <= answer.size()) {
    const std::size_t length = Word(answer, record + 10);
    const std::size_t data = record + 12;
    if (data + length > answer.size()) return {};
    // The exchange name follows a two-byte field; when that reads as empty, the name is tried at
    // the data's start.
    std::string exchange = data + 2 <= answer.size() ? ReadName(answer, data + 2, nullptr) : std::string();
    if (exchange.empty()) exchange = ReadName(answer, data, nullptr);
    if (exchange.empty()) return {};
    return exchange;
  }
  return {};
}

std::string FindMailExchanger(const std::string& address, std::uint32_t timeoutMs,
                              const std::vector<std::string>& servers, std::uint16_t dnsPort, TDeadline deadline) {
  const std::size_t at = address.find('@');
  // Without "@" the whole address is taken as the domain.
  const std::string domain = at == std::string::npos ? address : address.substr(at + 1);
  for (const std::string& server : servers) {
    if (server == "0.0.0.0" || server.empty()) continue;
    // Tries stop once the deadline has passed. With NoDeadline MillisecondsLeft gives its cap, so
    // all three tries run.
    for (int attempt = 0; attempt < 3 && MillisecondsLeft(deadline) > 0; ++attempt) {
      try {
        // Each try waits a little longer: with 30000 ms the three tries get 10050, 10150 and 10250
        // ms.
        TVaviroClientSocket socket(server, (timeoutMs + 150) / 3 + 100 * static_cast<std::uint32_t>(attempt), false,
                                   dnsPort);
        socket.Deadline = deadline;
        socket.Connect();
        const std::string query = MxQuery(domain);
        if (socket.SendText(query) != static_cast<int>(query.size())) continue;
        const std::string reply = socket.ReadWithTimeout();
        // A short send or an empty reply moves on to the next try of the same server.
        if (reply.empty()) continue;
        const std::string host = ParseMxAnswer(reply);
        if (!host.empty()) return host;
      } catch (const EVaviroSocketError&) {
        // This try failed (refused, unreachable): the next one, or the next server.
      }
    }
  }
  // Reached only when no server, in any try, named an exchanger.
  throw EVaviroSocketError("Cannot resolve the \"" + domain + "\" MX record.");
}

// --- The report ---------------------------------------------------------------------------

bool SendReportMail(const TSmtpDelivery& delivery, TSendProgress& progress) {
  TSmtpMessage message = delivery.Message;
  // Direct delivery talks to the exchangers on DirectPort instead of the configured port.
  if (delivery.Direct) message.Port = delivery.DirectPort;
  // One deadline for every conversation and look-up of this delivery.
  message.Deadline = delivery.Limits.Deadline();
  message.ReplyBytes = delivery.Limits.ReplyBytes;
  // Variables are expanded once, and every recipient's copy shares the result.
  message.Subject = ExpandVariables(message.Subject);
  message.Body = ExpandVariables(message.Body);
  const std::vector<std::string> recipients = SplitRecipients(delivery.Recipients);
  const std::vector<std::string> dns = delivery.DnsServers.empty() ? SystemDnsServers() : delivery.DnsServers;
  bool result = false;
  try {
    for (std::size_t i = 0; i < recipients.size(); ++i) {
      progress.SetMessage(static_cast<int>(i + 1), static_cast<int>(recipients.size()));
      progress.SetPosition(0);
      TSmtpMessage one = message;
      if (delivery.Direct) {
        progress.SetStatusWithPrefix(progress.Text(TProgressText::ResolvingDns));
        // Each recipient's exchanger is looked up with a fixed 30000 ms and the delivery's shared
        // deadline.
        one.Server = FindMailExchanger(recipients[i], 30000, dns, delivery.DnsPort, message.Deadline);
        // The login is dropped, so SendOneMessage greets an exchanger with HELO and sends no AUTH.
        one.User.clear();
        one.Password.clear();
      }
      try {
        if (SendOneMessage(one, recipients[i], progress)) result = true;
      } catch (...) {
        WarnFromException(TDidaziZezErrorCode::eeEmailSMTPError, "SMTP");
      }
    }
  } catch (...) {
    result = false;
    WarnFromException(TDidaziZezErrorCode::eeEmailSMTPError, "SMTP");
  }
  // The window closes whether or not any message got through.
  progress.Close();
  return result;
}

}  // namespace dz
