// The web channel against real peers on loopback: HTTP uploads (fields, files, display
// names, Basic authorisation, error statuses, a proxy with credentials), HTTPS with a
// trusted, an untrusted and a wrongly named certificate, FTP uploads, and the browser-like
// connection (cookies, redirects, refresh, form and multipart posts).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "ServerProcess.h"
#include "capture/engine/Warnings.h"
#include "transport/HttpConnection.h"
#include "transport/WebTransfer.h"

using namespace dz;

namespace {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WebServerTest : public testing::Test {
 protected:
  WebServerTest() {
    std::string pattern = testing::TempDir() + "web-XXXXXX";
    root_ = std::string(::mkdtemp(pattern.data())) + "/";
    for (const auto& [name, size] : {std::pair{"BugReport.zip", 70000}, std::pair{"Screenshot.png", 3000}}) {
      std::string bytes;
      for (int i = 0; i < size; ++i) bytes += static_cast<char>((i * 131) ^ (i >> 5));
      std::ofstream(root_ + name, std::ios::binary) << bytes;
      files_.push_back({root_ + name, std::string("farm__") + name});
      bytes_.push_back(bytes);
    }
    ClearLastError();
  }
  ~WebServerTest() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  int Serve(std::unique_ptr<dztest::TServerProcess>& server, const std::vector<std::string>& argv) {
    server = std::make_unique<dztest::TServerProcess>(argv);
    const int port = server->Port();
    EXPECT_NE(port, 0) << server->Output();
    return port;
  }
  // The upload endpoint of a test server on loopback.
  static TUploadEndpoint Local(int port, const std::string& basePath) {
    TUploadEndpoint endpoint;
    endpoint.Host = "127.0.0.1";
    endpoint.Port = static_cast<std::uint16_t>(port);
    endpoint.BasePath = basePath;
    return endpoint;
  }
  std::string Store(const std::string& name) {
    const std::string folder = root_ + name + "/";
    ::mkdir(folder.c_str(), 0700);
    return folder;
  }

  std::string root_;
  std::vector<TSentFile> files_;
  std::vector<std::string> bytes_;
};

TEST_F(WebServerTest, HttpUploadCarriesFieldsFilesAndCredentials) {
  std::unique_ptr<dztest::TServerProcess> server;
  const std::string store = Store("http");
  const int port = Serve(server, dztest::HttpServerCommand(store, "", "", "reporter", "s3cret"));
  std::vector<TSentFile> files = {{root_ + "gone.txt", "gone.txt"}, files_[0], files_[1]};
  std::vector<std::pair<TUploadStage, std::uint64_t>> steps;
  std::string error;
  TUploadEndpoint endpoint = Local(port, "upload");
  endpoint.User = "reporter";
  endpoint.Password = "s3cret";
  const int result = HttpUpload(endpoint, files, {"token=a=b", "app=corrige", "token=ignored"},
                                [&](TUploadStage stage, std::uint64_t, std::uint64_t done) {
                                  steps.push_back({stage, done});
                                },
                                error, {});
  ASSERT_EQ(result, 0) << error << "\n" << server->Output();
  const std::string parts = ReadFile(store + "req-1.parts.json");
  // Fields in order, a repeated name with its first value; files numbered by their place in
  // the list, the missing first one left out.
  for (const char* expected : {"\"name\": \"token\"", "\"name\": \"app\"", "\"name\": \"el_upload_file_1\"",
                               "\"filename\": \"farm__BugReport.zip\"", "\"name\": \"el_upload_file_2\"",
                               "\"filename\": \"farm__Screenshot.png\""})
    EXPECT_NE(parts.find(expected), std::string::npos) << expected << "\n" << parts;
  EXPECT_EQ(parts.find("el_upload_file_0"), std::string::npos);
  EXPECT_EQ(ReadFile(store + "req-1.part-1"), "a=b");
  EXPECT_EQ(ReadFile(store + "req-1.part-2"), "corrige");
  EXPECT_EQ(ReadFile(store + "req-1.part-3"), "a=b") << "a repeated name with the value of its first line";
  EXPECT_EQ(ReadFile(store + "req-1.part-4"), bytes_[0]);
  EXPECT_EQ(ReadFile(store + "req-1.part-5"), bytes_[1]);
  EXPECT_NE(ReadFile(store + "req-1.json").find("Basic cmVwb3J0ZXI6czNjcmV0"), std::string::npos);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps.front().first, TUploadStage::Connecting);
  EXPECT_EQ(steps[1].first, TUploadStage::Connected);
  EXPECT_EQ(steps.back(),
            (std::pair<TUploadStage, std::uint64_t>{TUploadStage::Sending, ReadFile(store + "req-1.body").size()}));

  // Without the credentials the server's 401 is the result, with its reason.
  endpoint.User = endpoint.Password = "";
  EXPECT_EQ(HttpUpload(endpoint, files_, {}, {}, error, {}), 401);
  EXPECT_EQ(error, "Unauthorized");
}

TEST_F(WebServerTest, StatusesAndUnreachableServersBecomeResults) {
  std::unique_ptr<dztest::TServerProcess> server;
  const int port = Serve(server, dztest::HttpServerCommand(Store("status"), "", "", "", "", 500));
  TWebJob job;
  job.Kind = TWebDelivery::Http;
  job.Address = "http://127.0.0.1/upload";
  job.Port = static_cast<std::uint16_t>(port);
  job.Files = files_;
  TSendProgress progress;
  EXPECT_FALSE(SendHttpReport(job, progress));
  EXPECT_EQ(LastErrorCode(), TDidaziZezErrorCode::eeWebHTTPError);
  EXPECT_EQ(LastErrorMessage(), "HTTP error code: 500 (Internal Server Error)");
  server.reset();  // nobody listens there any more
  EXPECT_FALSE(SendHttpReport(job, progress));
  EXPECT_EQ(LastErrorMessage().rfind("HTTP error code: 12029 (The attempt to connect to the server failed.", 0), 0u)
      << LastErrorMessage();
  job.Files.clear();
  ClearLastError();
  EXPECT_TRUE(SendHttpReport(job, progress)) << "nothing to send is no failure";
}

TEST_F(WebServerTest, AProxyWithCredentialsCarriesTheUpload) {
  std::unique_ptr<dztest::TServerProcess> server, proxy;
  const std::string store = Store("behind"), proxyStore = Store("proxy");
  const int port = Serve(server, dztest::HttpServerCommand(store));
  const int proxyPort = Serve(proxy, dztest::ProxyServerCommand(proxyStore, "gate", "keeper"));
  TWebTransferSettings settings;
  settings.ProxyHost = "127.0.0.1";
  settings.ProxyPort = static_cast<std::uint16_t>(proxyPort);
  settings.ProxyUser = "gate";
  settings.ProxyPassword = "keeper";
  std::string error;
  const TUploadEndpoint endpoint = Local(port, "upload");
  EXPECT_EQ(HttpUpload(endpoint, files_, {}, {}, error, settings), 0) << error;
  EXPECT_EQ(ReadFile(store + "req-1.part-1"), bytes_[0]);
  EXPECT_NE(ReadFile(proxyStore + "proxy.log").find("credentials=right -> 200"), std::string::npos)
      << ReadFile(proxyStore + "proxy.log");
  settings.ProxyPassword = "wrong";
  EXPECT_EQ(HttpUpload(endpoint, files_, {}, {}, error, settings), 407);
}

TEST_F(WebServerTest, HttpsTrustsOnlyCertificatesItCanCheck) {
  const std::string certs = root_ + "certs/";
  ASSERT_EQ(dztest::RunMakeCert(certs, true), "");
  struct Case {
    const char* cert;
    const char* host;
    bool trustCa;
    int result;
  };
  const Case cases[] = {
      {"server", "127.0.0.1", true, 0},
      {"server", "localhost", true, 0},
      {"server", "127.0.0.1", false, 12045},     // nobody vouches for the test authority
      {"rogue", "localhost", true, 12045},       // signed by nobody known
      {"otherhost", "localhost", true, 12038},   // signed, but for another name
  };
  for (const Case& c : cases) {
    std::unique_ptr<dztest::TServerProcess> server;
    const std::string store = Store(std::string("tls-") + c.cert + c.host + (c.trustCa ? "1" : "0"));
    const int port = Serve(server, dztest::HttpServerCommand(store, certs + c.cert + ".pem", certs + c.cert + ".key"));
    TWebTransferSettings settings;
    if (c.trustCa) settings.ExtraCaFile = certs + "ca.pem";
    std::string error;
    TUploadEndpoint endpoint = Local(port, "upload");
    endpoint.Host = c.host;
    endpoint.Https = true;
    EXPECT_EQ(HttpUpload(endpoint, files_, {}, {}, error, settings), c.result)
        << c.cert << " " << c.host << ": " << error;
    if (c.result == 0) EXPECT_EQ(ReadFile(store + "req-1.part-1"), bytes_[0]);
    else EXPECT_FALSE(std::ifstream(store + "req-1.json").good()) << "nothing reached the server";
  }
}

TEST_F(WebServerTest, FtpUploadsEachFileUnderItsDisplayName) {
  std::unique_ptr<dztest::TServerProcess> server;
  const std::string ftpRoot = Store("ftp");
  ::mkdir((ftpRoot + "incoming").c_str(), 0700);
  const int port = Serve(server, dztest::FtpServerCommand(ftpRoot, "reporter", "s3cret"));
  std::string error;
  std::vector<std::uint64_t> done;
  TUploadEndpoint endpoint = Local(port, "incoming");
  endpoint.User = "reporter";
  endpoint.Password = "s3cret";
  ASSERT_EQ(FtpUpload(endpoint, files_,
                      [&](TUploadStage stage, std::uint64_t, std::uint64_t at) {
                        if (stage == TUploadStage::Sending) done.push_back(at);
                      }, error, {}),
            0)
      << error;
  EXPECT_EQ(ReadFile(ftpRoot + "incoming/farm__BugReport.zip"), bytes_[0]);
  EXPECT_EQ(ReadFile(ftpRoot + "incoming/farm__Screenshot.png"), bytes_[1]);
  EXPECT_FALSE(done.empty());
  TUploadEndpoint wrong = endpoint;
  wrong.Password = "wrong";
  EXPECT_EQ(FtpUpload(wrong, files_, {}, error, {}), 12014) << error;
  endpoint.BasePath = "";
  EXPECT_EQ(FtpUpload(endpoint, {}, {}, error, {}), 0) << "nothing to send";
}

// The connection with its status events recorded.
class TRecordingConnection : public THTTPConnectionBase {
 public:
  using THTTPConnectionBase::THTTPConnectionBase;
  ~TRecordingConnection() override { Close(); }
  void StatusEvent(TConnectionStage stage, std::int32_t value) override { events.push_back({stage, value}); }
  std::vector<std::pair<TConnectionStage, int>> events;
};

TEST_F(WebServerTest, TheConnectionKeepsCookiesAndFollowsItsRedirects) {
  std::unique_ptr<dztest::TServerProcess> server;
  const std::string store = Store("pages");
  const int port = Serve(server, dztest::HttpServerCommand(store));
  TRecordingConnection connection("http://127.0.0.1:" + std::to_string(port), "");
  connection.Open();
  THTTPResponse response;
  connection.SetPage("login.php", TRequestMethod::Get);
  ASSERT_TRUE(connection.Execute(response, true)) << response.ErrorText;
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.PageName, "login.php");

  // A form post answered 302 to my_view_page.php: followed by a GET without fields, both
  // answers in the body, the cookies of both pages sent.
  connection.SetPage("login_check.php", TRequestMethod::PostForm);
  connection.AddField("username", "ana maria");
  connection.AddField("password", "a&b");
  ASSERT_TRUE(connection.Execute(response, true)) << response.ErrorText;
  EXPECT_EQ(response.PageName, "my_view_page.php");
  EXPECT_NE(response.Body.find("session=abc123"), std::string::npos) << response.Body;
  EXPECT_NE(response.Body.find("auth=ok"), std::string::npos) << response.Body;
  EXPECT_NE(ReadFile(store + "req-2.body").find("username=ana%20maria&password=a%26b"), std::string::npos);
  EXPECT_EQ(connection.Response().PageName, "my_view_page.php") << "kept for the pages that read it";

  struct Case {
    const char* page;
    const char* pageName;
    const char* body;
  };
  const Case cases[] = {{"chain1.php", "chain3.php", "end of chain"},
                        {"refresh.php", "final.php", "final x=1"},
                        {"status/404", "404", ""}};
  for (const Case& c : cases) {
    connection.SetPage(c.page, TRequestMethod::Get);
    ASSERT_TRUE(connection.Execute(response, false)) << c.page << ": " << response.ErrorText;
    EXPECT_EQ(response.PageName, c.pageName) << c.page;
    EXPECT_NE(response.Body.find(c.body), std::string::npos) << c.page << ": " << response.Body;
  }
  EXPECT_EQ(response.StatusCode, 404) << "any status is an answer";

  connection.SetPage("loop.php", TRequestMethod::Get);
  EXPECT_FALSE(connection.Execute(response, false)) << "a redirect loop ends";
  EXPECT_EQ(response.ErrorCode, 12156);

  // A multipart post: fields and a file, the file under its name without folder.
  connection.SetPage("multipart.php", TRequestMethod::PostMultipart);
  connection.AddField("summary", "crash\r\nline two");
  connection.AddFile("ufile[]", files_[0].Path);
  ASSERT_TRUE(connection.Execute(response, true)) << response.ErrorText;
  EXPECT_NE(response.Body.find("\"filename\": \"BugReport.zip\""), std::string::npos) << response.Body;
  EXPECT_EQ(response.Body.find('\n'), std::string::npos) << "control characters are blanked";
  const auto& events = connection.events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (std::pair<TConnectionStage, int>{TConnectionStage::Connecting, 0}));
  EXPECT_EQ(events[1], (std::pair<TConnectionStage, int>{TConnectionStage::Connected, 0}));
  EXPECT_EQ(events.back(), (std::pair<TConnectionStage, int>{TConnectionStage::Sent, 0}));
}
// An answer whose body never ends: an upload meets the delivery's deadline (the request
// timed out, 12002); the connection, with time to spare, the cap on what it keeps (12152).
TEST_F(WebServerTest, AnAnswerThatNeverEndsMeetsTheDeadlineOrTheCap) {
  std::unique_ptr<dztest::TServerProcess> server;
  std::vector<std::string> fast = dztest::HostilePeerCommand("http-endless");
  fast.insert(fast.end(), {"--chunk", "262144", "--pause", "0.01"});
  const int port = Serve(server, fast);
  const auto start = std::chrono::steady_clock::now();
  TWebJob job;
  job.Kind = TWebDelivery::Http;
  job.Address = "http://127.0.0.1/upload";
  job.Port = static_cast<std::uint16_t>(port);
  job.Files = files_;
  job.Limits.DeliverySeconds = 2;
  TSendProgress progress;
  EXPECT_FALSE(SendHttpReport(job, progress));
  EXPECT_EQ(LastErrorMessage().rfind("HTTP error code: 12002 ", 0), 0u) << LastErrorMessage();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2 + 5)) << "bounded";

  TWebTransferSettings settings;
  settings.BodyBytes = 1000000;
  settings.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  TRecordingConnection connection("http://127.0.0.1:" + std::to_string(port), "", settings);
  connection.SetPage("view.php", TRequestMethod::Get);
  THTTPResponse response;
  EXPECT_FALSE(connection.Execute(response, false));
  EXPECT_EQ(response.ErrorCode, 12152) << response.ErrorText;
  EXPECT_NE(response.ErrorText.find("longer than 1000000 bytes"), std::string::npos) << response.ErrorText;
  EXPECT_TRUE(response.Body.empty()) << "nothing of a cut answer is kept";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2 + 5 + 20)) << "bounded";
}
}  // namespace
