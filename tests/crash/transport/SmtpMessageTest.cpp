// The pieces of mail delivery that need no server: the message text, the header rules,
// the error text framing, the MX query and the parsing of any answer bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "transport/SmtpClient.h"
#include "encodings/Base64.h"

using namespace dz;

namespace {
TEST(SmtpHeaders, FromHeaderEnvelopeAndControlCharacters) {
  struct Case {
    const char* from;
    const char* header;
    const char* envelope;
  };
  // A bare address gets the quoted name passed as the second argument; an address already in
  // quotes and angle brackets is kept as it is; an address in angle brackets alone stays unnamed,
  // and its envelope form keeps the brackets. The CR LF TAB run in the last address collapses to
  // one space in both forms.
  const Case cases[] = {
      {"bugs@example.com", "\"ana\" <bugs@example.com>", "bugs@example.com"},
      {"\"Support\" <help@example.com>", "\"Support\" <help@example.com>", "help@example.com"},
      {"<x@y.z>", "<x@y.z>", "<x@y.z>"},
      {"a\r\n\tb@c.d", "\"ana\" <a b@c.d>", "a b@c.d"},
  };
  for (const Case& c : cases) {
    const std::string header = FromHeader(c.from, "ana");
    EXPECT_EQ(header, c.header) << c.from;
    EXPECT_EQ(EnvelopeSender(header), c.envelope) << c.from;
  }
  // Each run of control characters becomes one space: the CR LF CR LF between "one" and "two"
  // gives a single space, and the trailing 0x01 becomes a trailing space that is kept, not
  // trimmed.
  EXPECT_EQ(HeaderValue("one\r\n\r\ntwo\tthree\x01"), "one two three ");
}

TEST(SmtpMessage, DateInTheLocalZone) {
  const struct {
    const char* zone;
    const char* date;
  } cases[] = {{"UTC0", "Sat, 12 Dec 2026 14:30:05 +0000"},
               {"BRT3", "Sat, 12 Dec 2026 11:30:05 -0300"},
               {"IST-5:30", "Sat, 12 Dec 2026 20:00:05 +0600"}};  // half hours round
  // tzset makes the new TZ take effect for local-time conversion; the suite ends on UTC0 so later
  // tests do not run in the last zone tried.
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(MailDate(1797085805), c.date) << c.zone;
  }
  setenv("TZ", "UTC0", 1);
  tzset();
}

TEST(SmtpMessage, HeadersPartsAttachmentsAndTransparency) {
  const std::string folder = testing::TempDir();
  const std::string zip = folder + "smtp-archive-" + std::to_string(getpid()) + ".zip";
  std::string bytes;
  // 1000 bytes of i*7 cover many byte values, including NUL and high bytes, so the decode check
  // shows binary data survives base64.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  std::ofstream(zip, std::ios::binary) << bytes;
  TSmtpMessage m;
  m.From = "\"App\" <app@example.com>";
  m.Subject = "Failure\r\nin app";
  m.Body = "Report:\r\n.\r\n.x\r\nend";
  m.Files = {{zip, "BugReport__farm.zip"}, {folder + "missing.png", "missing.png"}};
  // 4242 reappears as the local part of the Message-ID, as checked below.
  const std::string text = ComposeMessage(m, "dev@example.com", 1797085805, 4242);

  EXPECT_EQ(text.rfind("Date: ", 0), 0u);
  for (const char* line : {"\r\nFrom: \"App\" <app@example.com>\r\n", "\r\nSubject: Failure in app\r\n",
                           "\r\nTo: <dev@example.com>\r\n",
                           "\r\nContent-Type: multipart/mixed; boundary=\"=_xcjvnxkbhvfkxzhfdbvzldjhfv\";\r\nMIME-Version: 1.0\r\n",
                           "\r\nMessage-ID: <4242@", "\r\n\r\nThis is a multi-part message in MIME format\r\n\r\n",
                           "--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
                           "Content-Type: application/octet-stream;\r\n        name=\"BugReport__farm.zip\"\r\n",
                           "Content-Disposition: attachment;\r\n        filename=\"BugReport__farm.zip\"\r\n\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The body's lines "." and ".x" are doubled, so neither ends the message early.
  EXPECT_NE(text.find("Report:\r\n..\r\n..x\r\nend\r\n"), std::string::npos);
  EXPECT_EQ(text.find("missing.png"), std::string::npos) << "a file that does not exist is left out";
  // The message ends with the closing boundary followed by a lone ".", with no CR LF after the
  // dot.
  const std::string end = "--=_xcjvnxkbhvfkxzhfdbvzldjhfv--\r\n.";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // The attachment: lines of 80 that decode to the file.
  const std::size_t start = text.find("filename=\"BugReport__farm.zip\"\r\n\r\n") + 34;
  const std::size_t stop = text.find("\r\n--=_", start);
  std::string base64;
  // Each line runs to the next CR LF, but never past stop, so the last base64 line ends at the
  // boundary; every line must hold at most 80 characters.
  for (std::size_t at = start; at < stop;) {
    const std::size_t eol = text.find("\r\n", at);
    const std::size_t length = std::min(eol, stop) - at;
    EXPECT_LE(length, 80u);
    base64 += text.substr(at, length);
    at = std::min(eol, stop) + 2;
  }
  const auto decoded = Base64Decode(base64);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
  unlink(zip.c_str());
}

TEST(SocketErrors, FramedWithTheLogsCutAndTold) {
  struct Case {
    std::string traffic, message, expected;
  };
  const std::string dest = "\r\n\r\nDestination: mail.example.com:25";
  // When the message already holds the traffic log, the log is not repeated. A message that starts
  // with it stands in as the socket log, with no message line before "Error log"; one that only
  // contains it keeps its own text and drops the socket log section.
  const Case cases[] = {
      {"", "Socket timeout.", "Socket timeout.\r\n\r\nError log:\r\nE\r\n\r\nSocket log:\r\n" + dest},
      {"Connected\r\nHELO\r\n", "Socket timeout.",
       "Socket timeout.\r\n\r\nError log:\r\nE\r\n\r\nSocket log:\r\nConnected\r\nHELO\r\n" + dest},
      {"Connected\r\n", "Connected\r\nDATA\r\n", "Error log:\r\nE\r\n\r\nSocket log:\r\nConnected\r\nDATA\r\n" + dest},
      {"Connected\r\n", "Bad: Connected\r\n", "Bad: Connected\r\n\r\n\r\nError log:\r\nE" + dest},
  };
  for (const Case& c : cases) {
    // The host and port 25 given here reappear in the closing "Destination: mail.example.com:25"
    // line.
    TVaviroClientSocket socket("mail.example.com", 1000, true, 25);
    socket.TrafficLog = c.traffic;
    socket.ErrorLog = "E";
    std::string told;
    socket.OnError = [&](TVaviroClientSocket&, int code, const std::string& text) {
      EXPECT_EQ(code, -1);
      told = text;
    };
    try {
      socket.RaiseError(c.message);
    } catch (const EVaviroSocketError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
    EXPECT_EQ(told, c.expected);
  }
  // 3000 characters of traffic alone pass the limit, so the whole framed text is cut, not just the
  // log.
  TVaviroClientSocket socket("h", 1000, true, 25);
  socket.TrafficLog = std::string(3000, 'x');
  try {
    socket.RaiseError("Socket timeout.");
  } catch (const EVaviroSocketError& e) {
    EXPECT_EQ(std::string(e.what()).size(), 1027u) << "1024 characters and \"...\"";
  }
  // With QuietErrors set, RaiseError throws EVaviroSilentAbort instead of the framed
  // EVaviroSocketError.
  socket.QuietErrors = true;
  EXPECT_THROW(socket.RaiseError("x"), EVaviroSilentAbort);
}

TEST(MxLookup, TheQueryBytes) {
  // The explicit length 34 keeps the embedded NUL bytes. The literals are split after "\x07" and
  // "\x03" because the following 'e' and 'c' are hex digits and would otherwise extend the escape.
  EXPECT_EQ(MxQuery("mail.example.com"),
            std::string("AA\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x04mail\x07" "example\x03" "com\x00\x00\x0F\x00\x01", 34));
}

// The answer is built from a real query for example.com, so the question section and its offset
// are the ones the parser sees in practice. The data holds a two-byte preference followed by the
// exchange name.
std::string Answer(const std::string& exchangeName) {
  std::string a = MxQuery("example.com");
  a[2] = '\x81', a[3] = '\x80', a[7] = 1;  // a response with one answer
  // Answer: pointer to the question name, type MX, class IN, TTL, length, preference, name.
  std::string data = std::string("\x00\x0A", 2) + exchangeName;
  a += std::string("\xC0\x0C\x00\x0F\x00\x01\x00\x00\x0E\x10", 10);
  // The data length is written as two bytes, high byte first.
  a += static_cast<char>(data.size() >> 8);
  a += static_cast<char>(data.size() & 0xFF);
  return a + data;
}

TEST(MxLookup, AnswersGoodAndHostile) {
  // The exchange name is the label "mx" followed by a pointer back to the question name, so it
  // reads as "mx.example.com".
  const std::string good = Answer(std::string("\x02mx\xC0\x0C", 5));
  struct Case {
    std::string bytes;
    std::string host;
  };
  std::string selfPointer = good;
  // A parser that follows compression pointers without a limit would loop forever here; an empty
  // host is expected instead.
  selfPointer[12] = '\xC0', selfPointer[13] = '\x0C';  // the question name points at itself
  std::string longLabel = good;
  longLabel[12] = '\x3F';  // a label running past the end
  // Inputs that are empty, one byte, only the 12-byte header, cut short by 3 bytes, or carry data
  // with no exchange name all yield an empty host.
  const Case cases[] = {
      {good, "mx.example.com"},
      {Answer(std::string("\x04mail\x03org\x00", 10)), "mail.org"},
      {"", ""},
      {std::string(1, '\x41'), ""},
      {good.substr(0, 12), ""},
      {good.substr(0, good.size() - 3), ""},
      {selfPointer, ""},
      {longLabel, ""},
      {Answer(std::string("\xC0\xFF", 2)), ""},  // a pointer past the end
      {Answer(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMxAnswer(c.bytes), c.host) << c.bytes.size();
  // Any bytes at all: never a crash, never a read outside (checked under the sanitizers too).
  std::mt19937 random(7);
  // The seed is fixed, so the same inputs repeat on every run. Even rounds use 0 to 599 random
  // bytes. Odd rounds keep good's length and replace about one byte in eight, so most headers
  // still parse and the damage reaches deeper fields.
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = i % 2 ? good : std::string();
    const std::size_t size = i % 2 ? good.size() : random() % 600;
    bytes.resize(size);
    for (std::size_t k = 0; k < size; ++k)
      if (i % 2 == 0 || random() % 8 == 0) bytes[k] = static_cast<char>(random());
    ParseMxAnswer(bytes);
  }
}
}  // namespace
