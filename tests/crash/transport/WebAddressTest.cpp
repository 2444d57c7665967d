// The web channel's text conventions and error texts: composing and splitting addresses,
// splitting request paths, URL encoding, the boundary, and the result messages.
#include <gtest/gtest.h>

#include <regex>

#include "transport/WebAddress.h"
#include "transport/WebErrors.h"
#include "transport/WebTransfer.h"

using namespace dz;

namespace {
TEST(WebAddress, ComposeAndSplitGiveEachOtherBack) {
  EXPECT_EQ(ComposeAddress("http://bugs.example.com/mantis", "ana", "s3cret", 8080),
            "http://ana:s3cret@bugs.example.com/mantis:8080");
  EXPECT_EQ(ComposeAddress("http://bugs.example.com/mantis", "", "", 0), "http://bugs.example.com/mantis");
  EXPECT_EQ(ComposeAddress("proxy.lan", "u", "p", 0x10000 + 3128), "u:p@proxy.lan:3128") << "low 16 bits, no scheme";

  struct Case {
    const char* text;
    bool ok;
    TWebAddressParts parts;  // Scheme, User, Password, Host, BasePath, Port
  };
  const Case cases[] = {
      {"http://ana:s3cret@bugs.example.com/mantis:8080", true, {"http", "ana", "s3cret", "bugs.example.com", "mantis", 8080}},
      {"https://bugs.example.com", true, {"https", "", "", "bugs.example.com", "", 0}},
      {"  ftp://files.example.com/incoming/crashes/  ", true, {"ftp", "", "", "files.example.com", "incoming/crashes", 0}},
      {"bugs.example.com/x:70000", true, {"", "", "", "bugs.example.com", "x", 4464}},
      {"bugs.example.com/x:12345678901", false, {}},
      {"weird host/x", true, {"", "", "", "", "weird host/x", 0}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    TWebAddressParts parts;
    ASSERT_EQ(SplitAddress(c.text, parts), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(parts, c.parts) << c.text;
  }
}

TEST(WebAddress, PathsEncodingAndBoundary) {
  const struct {
    const char* path;
    TPathParts parts;
  } cases[] = {
      {"/bugs/login.php", {"/bugs/", "login.php", ""}},
      {"view_all_set.php?f=3&a/b", {"", "view_all_set.php", "?f=3&a/b"}},
      {"http://127.0.0.1:8080/x/chain3.php?y", {"/x/", "chain3.php", "?y"}},
      {"bugs/", {"bugs/", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitPath(c.path), c.parts) << c.path;
  EXPECT_EQ(UrlEncode("a b-c"), "a%20b%2Dc");
  EXPECT_EQ(UrlEncode("Z9\xC3\xA9"), "Z9%C3%A9");
  const std::string boundary = MakeBoundary();
  EXPECT_TRUE(std::regex_match(boundary, std::regex("-{27}[0-9A-F]{12}"))) << boundary;
  EXPECT_NE(MakeBoundary(), MakeBoundary());
}

TEST(WebErrors, TextsMessagesAndCurlCodes) {
  EXPECT_EQ(WebErrorText(12002), "The request has timed out.");
  EXPECT_EQ(WebErrorText(12007), "The server name could not be resolved.");
  EXPECT_EQ(WebErrorText(12035), "") << "not in the table";
  EXPECT_EQ(WebResultMessage("HTTP", 404, ""), "HTTP error code: 404");
  EXPECT_EQ(WebResultMessage("HTTP", 500, "Internal Server Error"), "HTTP error code: 500 (Internal Server Error)");
  EXPECT_EQ(WebResultMessage("FTP", -1, "x"), "FTP error code: -1 - Cannot find the \"wininet.dll\" library.");
  std::string text;
  EXPECT_EQ(CurlFailure(28, "Operation timed out after 30000 milliseconds", text), 12002);
  EXPECT_NE(text.find("The request has timed out."), std::string::npos) << text;
  EXPECT_EQ(CurlFailure(7, "", text), 12029);
  EXPECT_EQ(CurlFailure(60, "SSL: no alternative certificate subject name matches target host name", text), 12038);
  EXPECT_EQ(CurlFailure(60, "SSL certificate problem: self-signed certificate", text), 12045);
  EXPECT_EQ(CurlFailure(92, "HTTP/2 stream error", text), 12004);
  EXPECT_EQ(text, "HTTP/2 stream error") << "no counterpart: curl's own text";
}

TEST(Multipart, FieldAndFileParts) {
  std::string body;
  AppendFieldPart(body, "B", "token", "a=b");
  AppendFilePart(body, "B", "el_upload_file_1", "report.zip", std::string("\0\1", 2));
  AppendClosingDelimiter(body, "B");
  EXPECT_EQ(body, std::string("--B\r\nContent-Disposition: form-data; name=\"token\";\r\n\r\na=b\r\n"
                              "--B\r\nContent-Disposition: form-data; name=\"el_upload_file_1\"; filename=\"report.zip\";\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n\0\1\r\n--B--\r\n",
                              198));
}
}  // namespace
