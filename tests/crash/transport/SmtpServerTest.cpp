// Mail delivery against real SMTP and DNS peers on loopback: a plain server, logins (also
// with a server that refuses AUTH), STARTTLS with a trusted and an untrusted certificate,
// a silent server, one that drops the message, and MX lookup against dnsmasq and against
// garbage answers. Each test starts its own servers and stops them by their process group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ServerProcess.h"
#include "capture/engine/Warnings.h"
#include "transport/SmtpClient.h"

using namespace dz;

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class SmtpServerTest : public testing::Test {
 protected:
  SmtpServerTest() {
    std::string pattern = testing::TempDir() + "smtp-XXXXXX";
    root_ = std::string(::mkdtemp(pattern.data())) + "/";
    archive_ = root_ + "BugReport.zip";
    for (int i = 0; i < 5000; ++i) archive_bytes_ += static_cast<char>((i * 31) ^ (i >> 3));
    std::ofstream(archive_, std::ios::binary) << archive_bytes_;
    ClearLastError();
  }
  ~SmtpServerTest() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // A server of `mode` storing into its own folder; its port, or the test fails.
  int Start(const std::string& mode, const std::string& cert = "", const std::string& key = "") {
    store_ = root_ + mode + std::to_string(++servers_) + "/";
    server_ = std::make_unique<dztest::TServerProcess>(dztest::SmtpServerCommand(mode, store_, cert, key));
    const int port = server_->Port();
    EXPECT_NE(port, 0) << server_->Output();
    return port;
  }

  TSmtpDelivery Delivery(int port, const std::string& recipients = "dev@example.com") {
    TSmtpDelivery d;
    d.Recipients = recipients;
    d.Message.From = "\"Corrige\" <app@example.com>";
    d.Message.Server = "127.0.0.1";
    d.Message.Port = static_cast<std::uint16_t>(port);
    d.Message.Subject = "Failure in corrigelotes";
    d.Message.Body = "The report:\r\n.\r\n.x\r\nend of report";
    d.Message.Files = {{archive_, "BugReport__farm.zip"}};
    d.Message.TimeoutMs = 5000;
    return d;
  }

  // The stored message n as a mail program reads it; its attachments go to a folder.
  std::string Parsed(int n) {
    const std::string out = root_ + "parsed" + std::to_string(n) + "/";
    const std::string command = std::string(dztest::SystemPython) + " '" + dztest::ServersFolder() + "/parse_mail.py' '" +
                                store_ + "msg-" + std::to_string(n) + ".eml' '" + out + "' > '" + out + "summary' 2>&1";
    ::mkdir(out.c_str(), 0700);
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(out + "summary");
    parsedFolder_ = out;
    return ReadFile(out + "summary");
  }
  std::string Dialogue() { return ReadFile(store_ + "dialogue.log"); }
  // The dialogue once it holds `text`, or after a bound: the server logs some events (a
  // failed handshake) on its own time, after the client has seen the outcome.
  std::string DialogueHolding(const std::string& text) {
    for (int i = 0; i < 100 && Dialogue().find(text) == std::string::npos; ++i) ::usleep(50000);
    return Dialogue();
  }

  std::string root_, store_, archive_, archive_bytes_, parsedFolder_;
  std::unique_ptr<dztest::TServerProcess> server_;
  int servers_ = 0;
};

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST_F(SmtpServerTest, TwoRecipientsTwoConversationsAndTheMessageIntact) {
  const int port = Start("plain");
  TSendProgress progress;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendReportMail(Delivery(port, "dev@example.com; qa@example.org"), progress)) << LastErrorMessage();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("two-recipient delivery took %.3f s\n", seconds);
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeNone);
  ASSERT_TRUE(Exists(store_ + "msg-2.eml")) << Dialogue();
  // One recipient per conversation.
  for (const auto& [n, recipient] : {std::pair{1, "dev@example.com"}, std::pair{2, "qa@example.org"}}) {
    const std::string json = WithoutCarriageReturns(ReadFile(store_ + "msg-" + std::to_string(n) + ".json"));
    EXPECT_NE(json.find(std::string("\"") + recipient + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(std::string("\"session\": ") + std::to_string(n)), std::string::npos) << json;
  }

  const std::string summary = Parsed(1);
  EXPECT_NE(summary.find("from: \"Corrige\" <app@example.com>\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("to: <dev@example.com>\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("subject: Failure in corrigelotes\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("attachments: BugReport__farm.zip\n"), std::string::npos) << summary;
  EXPECT_NE(WithoutCarriageReturns(summary).find("text:\nThe report:\n.\n.x\nend of report"), std::string::npos)
      << "lines \".\" and \".x\" arrive as they were: " << summary;
  EXPECT_EQ(ReadFile(parsedFolder_ + "BugReport__farm.zip"), archive_bytes_);
  // Without a login: HELO, RSET, MAIL, RCPT, DATA; no QUIT.
  const std::string dialogue = Dialogue();
  EXPECT_NE(dialogue.find("1 C: HELO "), std::string::npos) << dialogue;
  EXPECT_NE(dialogue.find("1 C: RSET"), std::string::npos);
  EXPECT_NE(dialogue.find("1 C: MAIL FROM:<app@example.com>"), std::string::npos);
  EXPECT_EQ(dialogue.find("QUIT"), std::string::npos);
}

TEST_F(SmtpServerTest, LoginsAcceptedRefusedAndOverTls) {
  struct Case {
    const char* mode;
    bool rogue;  // the server shows a certificate nobody vouches for
    bool sent;
    const char* inDialogue;
    const char* notInDialogue;
    const char* error;
  };
  const Case cases[] = {
      {"auth", false, true, "C: AUTH LOGIN", "STARTTLS", ""},
      {"auth502", false, true, "S: 502", "STARTTLS", ""},
      {"starttls", false, true, "TLS established", "", ""},
      {"starttls", true, false, "TLS handshake failed", "AUTH", "TLS negotiation failed"},
  };
  const std::string certs = root_ + "certs/";
  ASSERT_EQ(dztest::RunMakeCert(certs), "");
  for (const Case& c : cases) {
    ClearLastError();
    const std::string cert = c.rogue ? "rogue.pem" : "server.pem", key = c.rogue ? "rogue.key" : "server.key";
    const int port = std::string(c.mode) == "starttls" ? Start(c.mode, certs + cert, certs + key) : Start(c.mode);
    TSmtpDelivery d = Delivery(port);
    d.Message.User = "reporter";
    d.Message.Password = "s3cret";
    d.Message.ExtraCaFile = certs + "ca.pem";
    TSendProgress progress;
    EXPECT_EQ(SendReportMail(d, progress), c.sent) << c.mode << ": " << LastErrorMessage();
    const std::string dialogue = DialogueHolding(c.inDialogue);
    EXPECT_NE(dialogue.find(c.inDialogue), std::string::npos) << c.mode << "\n" << dialogue;
    if (*c.notInDialogue) EXPECT_EQ(dialogue.find(c.notInDialogue), std::string::npos) << c.mode << "\n" << dialogue;
    EXPECT_EQ(Exists(store_ + "msg-1.eml"), c.sent) << c.mode;
    if (*c.error) {
      EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeEmailSMTPError);
      EXPECT_NE(LastErrorMessage().find(c.error), std::string::npos) << LastErrorMessage();
    }
    EXPECT_EQ(LastErrorMessage().find("s3cret"), std::string::npos);
    EXPECT_EQ(LastErrorMessage().find("czNjcmV0"), std::string::npos) << "nor its base64";
    server_.reset();
  }
}

TEST_F(SmtpServerTest, ASilentServerAndADroppedMessageFailWithTheDialogue) {
  struct Case {
    const char* mode;
    const char* error;
    const char* dialogue;
  };
  const Case cases[] = {{"silent", "Socket timeout.", "Socket log:\r\nConnected to 127.0.0.1 port"},
                        {"dropdata", "Error into ", "DATA\r\n"}};
  for (const Case& c : cases) {
    ClearLastError();
    TSmtpDelivery d = Delivery(Start(c.mode));
    d.Message.TimeoutMs = 1500;
    if (std::string(c.mode) == "dropdata") d.Message.Files = {};  // a short message the server reads whole
    TSendProgress progress;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendReportMail(d, progress));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.mode << ": bounded";
    EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeEmailSMTPError) << c.mode;
    const std::string error = LastErrorMessage();
    EXPECT_EQ(error.rfind("[SMTP] ", 0), 0u) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.mode << ": " << error;
    EXPECT_NE(error.find(c.dialogue), std::string::npos) << c.mode << ": " << error;
    EXPECT_NE(error.find("Destination: 127.0.0.1:"), std::string::npos) << error;
    server_.reset();
  }
}

// A greeting that never ends (a line every 0.9 s) meets the delivery's deadline, one of
// 65 KB lines without pause the reply's cap: neither holds nor grows the sender.
TEST_F(SmtpServerTest, AServerThatKeepsTalkingMeetsTheDeadlineOrTheReplyCap) {
  struct Case {
    const char* mode;
    const char* error;
  };
  const Case cases[] = {{"smtp-greeting", "Socket timeout."}, {"smtp-flood", "Reply longer than 65536 bytes."}};
  for (const Case& c : cases) {
    ClearLastError();
    dztest::TServerProcess peer(dztest::HostilePeerCommand(c.mode));
    ASSERT_NE(peer.Port(), 0) << peer.Output();
    TSmtpDelivery d = Delivery(peer.Port());
    d.Limits.DeliverySeconds = 2;
    d.Limits.ReplyBytes = 64 * 1024;
    TSendProgress progress;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendReportMail(d, progress)) << c.mode;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2 + 5)) << c.mode << ": bounded";
    EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeEmailSMTPError) << c.mode;
    EXPECT_NE(LastErrorMessage().find(c.error), std::string::npos) << c.mode << ": " << LastErrorMessage();
  }
}

TEST_F(SmtpServerTest, MailExchangersFromDnsmasqAndDirectDelivery) {
  dztest::TServerProcess dns(dztest::DnsServerCommand("mx", "example.test", "localhost"));
  const int dnsPort = dns.Port();
  ASSERT_NE(dnsPort, 0) << dns.Output();
  EXPECT_EQ(FindMailExchanger("dev@example.test", 3000, {"0.0.0.0", "127.0.0.1"}, static_cast<std::uint16_t>(dnsPort)),
            "localhost");

  // Straight to the exchanger: its name from the DNS server, the message to its port.
  const int port = Start("plain");
  TSmtpDelivery d = Delivery(port, "dev@example.test");
  d.Direct = true;
  d.DirectPort = static_cast<std::uint16_t>(port);
  d.DnsServers = {"127.0.0.1"};
  d.DnsPort = static_cast<std::uint16_t>(dnsPort);
  d.Message.User = "never";  // a direct delivery logs in nowhere
  TSendProgress progress;
  EXPECT_TRUE(SendReportMail(d, progress)) << LastErrorMessage();
  EXPECT_TRUE(Exists(store_ + "msg-1.eml")) << Dialogue();
  EXPECT_EQ(Dialogue().find("AUTH"), std::string::npos);
}

TEST_F(SmtpServerTest, GarbageAnswersNameNoExchangerAndCrashNothing) {
  // Each kind of hostile answer on its own. Only the answer whose owner name is a pointer
  // to itself still holds a whole exchange name, and the owner name is never read.
  const struct {
    const char* kind;
    const char* exchanger;
  } cases[] = {{"random_bytes", ""}, {"answer_count_without_answers", ""},
               {"name_pointing_to_itself", "mail.example.invalid"}, {"pointer_past_the_end", ""},
               {"label_length_past_the_end", ""}, {"exchange_running_off_the_end", ""}, {"one_byte", ""},
               {"header_only", ""}, {"labels_looping_through_a_pointer", ""}, {"rdlength_past_the_end", ""},
               {"name_longer_than_255", ""}, {"truncated_flag", ""}};
  for (const auto& c : cases) {
    dztest::TServerProcess dns({dztest::SystemPython, dztest::ServersFolder() + "/dns_server.py", "--mode", "garbage",
                                "--only", c.kind});
    const int dnsPort = dns.Port();
    ASSERT_NE(dnsPort, 0) << dns.Output();
    std::string found;
    try {
      found = FindMailExchanger("dev@example.test", 600, {"127.0.0.1"}, static_cast<std::uint16_t>(dnsPort));
    } catch (const EVaviroSocketError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot resolve the \"example.test\" MX record.") << c.kind;
    }
    EXPECT_EQ(found, c.exchanger) << c.kind;
    if (std::string(c.kind) != "header_only") continue;
    // With no exchanger, direct delivery fails with that text.
    TSmtpDelivery d = Delivery(1, "dev@example.test");
    d.Direct = true;
    d.DnsServers = {"127.0.0.1"};
    d.DnsPort = static_cast<std::uint16_t>(dnsPort);
    TSendProgress progress;
    EXPECT_FALSE(SendReportMail(d, progress));
    EXPECT_EQ(LastErrorMessage(), "[SMTP] Cannot resolve the \"example.test\" MX record.");
  }
}
}  // namespace
