/*
 * Sends HTTP requests through one libcurl easy handle that keeps its cookies for the life of the
 * connection. SetPage, then AddField/AddFile, describe a request. Execute runs it through Request
 * and follows 301/302/303 and Refresh redirects itself, switching each follow-up to a GET. TAnswer
 * collects the status line, headers and body under the BodyBytes limit. TUpload feeds the request
 * body to curl. Between them they report progress as 0–50 for the upload and 50–100 for the
 * download, through StatusEvent.
 */
#include "transport/HttpConnection.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "transport/WebAddress.h"
#include "transport/WebErrors.h"
#include "encodings/Base64.h"
#include "platform/Modules.h"
#include "platform/Text.h"

namespace dz {

namespace {
// The most the upload callback hands curl per call, so progress moves in steps of at most 4 KiB.
constexpr std::size_t BodyPiece = 4096;

// What one request's answer brought: status, headers, and the body pieces.
struct TAnswer {
  THTTPConnectionBase* connection;
  THTTPResponse* response;
  bool withProgress;
  std::string statusText, location, refresh;
  std::uint64_t contentLength = 0;
  // Headers and body are checked against this limit separately, each against its own size so far.
  std::size_t limit = 0;  // headers and body kept at most; past it the transfer stops
  bool tooLong = false;

  // False (and the transfer to stop) when `more` bytes would pass the limit.
  bool Room(std::size_t kept, std::size_t more) {
    // Once passed, the limit stays passed, so every later callback refuses as well.
    tooLong = tooLong || kept + more > limit;
    return !tooLong;
  }

  static std::size_t Header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& a = *static_cast<TAnswer*>(self);
    // Returning fewer bytes than curl gave makes curl abort the transfer.
    if (!a.Room(a.response->RawHeaders.size(), size * count)) return 0;
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (after a proxy's or an interim one): its headers alone count.
      a.response->RawHeaders.clear();
      a.location.clear();
      a.refresh.clear();
      a.contentLength = 0;
      // The text after the second space is the reason phrase. "HTTP/1.1 404 Not Found" gives "Not
      // Found", while "HTTP/2 200" has no second space and gives an empty text.
      const std::size_t code = line.find(' ');
      const std::size_t text = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
      a.statusText = text == std::string::npos ? std::string() : TrimBlanks(line.substr(text + 1));
    }
    // The blank line that ends a header block is accepted but not stored.
    if (TrimBlanks(line).empty()) return size * count;
    a.response->RawHeaders += TrimBlanks(line) + "\r\n";
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = AsciiLower(TrimBlanks(line.substr(0, colon)));
      const std::string value = TrimBlanks(line.substr(colon + 1));
      if (name == "location") a.location = value;
      else if (name == "refresh") a.refresh = value;
      else if (name == "content-length") a.contentLength = std::strtoull(value.c_str(), nullptr, 10);
    }
    return size * count;
  }

  static std::size_t Body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& a = *static_cast<TAnswer*>(self);
    if (!a.Room(a.response->Body.size(), size * count)) return 0;
    a.response->Body.append(data, size * count);
    if (a.withProgress) {
      // With no Content-Length, the length counts as 1, so the first piece already reports 100.
      const double length = a.contentLength ? static_cast<double>(a.contentLength) : 1.0;
      // The download fills the upper half of the progress. 3000 of 6000 bytes gives
      // 3000/6000*50+50 = 75, and the result is capped at 100.
      const auto position = std::lround(static_cast<double>(a.response->Body.size()) / length * 50 + 50);
      a.connection->StatusEvent(TConnectionStage::Sending, static_cast<std::int32_t>(std::min<long>(position, 100)));
    }
    return size * count;
  }
};

struct TUpload {
  const std::string* body;
  std::size_t at = 0;
  THTTPConnectionBase* connection;
  bool withProgress;
  static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto& u = *static_cast<TUpload*>(self);
    // Copies no more than curl's buffer, BodyPiece, and what is left of the body. Returning 0
    // tells curl the body is finished.
    const std::size_t n = std::min({size * count, BodyPiece, u.body->size() - u.at});
    std::copy_n(u.body->data() + u.at, n, buffer);
    u.at += n;
    if (n && u.withProgress) {
      // The upload fills the lower half of the progress. 2048 of 8192 bytes is 25%, and the cap
      // keeps it at 50 or below.
      const auto percent = std::lround(static_cast<double>(u.at) / static_cast<double>(u.body->size()) * 100);
      u.connection->StatusEvent(TConnectionStage::Sending, static_cast<std::int32_t>(std::min<long>(percent, 50)));
    }
    return n;
  }
};

// Only the first '=' splits a line, so values may contain '='. A line without '=' has itself as
// its name and an empty value.
std::string NameOf(const std::string& line) { return line.substr(0, line.find('=')); }
std::string ValueOf(const std::string& line) {
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}
}  // namespace

void THTTPResponse::Assign(const THTTPResponse* source) {
  assert(source && "Cannot assign a THTTPResponse class to a NIL value.");
  // The check stays in effect even when assert is compiled out.
  if (!source) throw std::logic_error("Cannot assign a THTTPResponse class to a NIL value.");
  *this = *source;
}

void THTTPResponse::Clear() { *this = THTTPResponse(); }

THTTPConnectionBase::THTTPConnectionBase(const std::string& address, const std::string& proxyAddress,
                                         const TWebTransferSettings& settings)
    : settings_(settings) {
  TWebAddressParts parts;
  SplitAddress(address, parts);
  userName_ = parts.User;
  password_ = parts.Password;
  host_ = parts.Host;
  // A query in the address is dropped, and the base path always ends in '/': "/mantis" becomes
  // "/mantis/".
  basePath_ = parts.BasePath.substr(0, parts.BasePath.find('?'));
  if (basePath_.empty() || basePath_.back() != '/') basePath_ += '/';
  useHttps_ = AsciiLower(parts.Scheme) == "https";
  // A port given in the address wins. Otherwise the scheme's default is used.
  port_ = parts.Port ? parts.Port : useHttps_ ? 443 : 80;
  // A proxy in the given settings is ignored. Only `proxyAddress` sets one.
  settings_.ProxyHost.clear();
  // An address that starts with ':' has no host and means no proxy. A proxy without a port uses
  // 8080.
  if (!proxyAddress.empty() && proxyAddress[0] != ':') {
    TWebAddressParts proxy;
    SplitAddress(proxyAddress, proxy);
    settings_.ProxyHost = proxy.Host;
    settings_.ProxyPort = proxy.Port ? proxy.Port : 8080;
    settings_.ProxyUser = proxy.User;
    settings_.ProxyPassword = proxy.Password;
    useProxy_ = !proxy.Host.empty();
  }
}

THTTPConnectionBase::~THTTPConnectionBase() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void THTTPConnectionBase::Open() {
  if (open_) return;
  StatusEvent(TConnectionStage::Connecting, 0);
  // The global set-up is attempted once per process. If it fails, every later Open throws.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  curl_ = ready ? curl_easy_init() : nullptr;
  if (!curl_) throw std::runtime_error("Cannot create an HTTP connection with the host: " + host_);
  CURL* curl = static_cast<CURL*>(curl_);
  ApplyTransferSettings(curl, settings_, host_);
  // The session keeps its cookies in memory, from one request to the next.
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  // Redirects are followed here, by this connection's own rules.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  open_ = true;
  StatusEvent(TConnectionStage::Connected, 0);
}

void THTTPConnectionBase::Close() {
  if (!open_) return;
  StatusEvent(TConnectionStage::Disconnecting, 0);
  curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_ = nullptr;
  open_ = false;
  StatusEvent(TConnectionStage::Disconnected, 0);
}

// Resets the fields and files, so AddField and AddFile must come after SetPage.
void THTTPConnectionBase::SetPage(const std::string& page, TRequestMethod method) {
  path_ = basePath_ + page;
  method_ = method;
  fields_.clear();
  files_.clear();
}

void THTTPConnectionBase::AddField(const std::string& name, const std::string& value) {
  fields_.push_back(name + "=" + value);
}

// Only the path is stored here. The file is read when the request is sent.
void THTTPConnectionBase::AddFile(const std::string& name, const std::string& path) {
  files_.push_back(name + "=" + path);
}

bool THTTPConnectionBase::Execute(THTTPResponse& response, bool withProgress) {
  if (!open_) Open();
  if (!curl_) return false;
  response.Clear();
  TPathParts parts = SplitPath(path_);
  response.PageName = parts.Page;
  // Makes at most MaxRedirects + 1 requests. A failed request returns false, with the error that
  // Request put in `response`.
  for (int request = 0; request <= MaxRedirects; ++request) {
    std::string location, refresh;
    if (!Request(response, parts.Directory, parts.Page, parts.Query, withProgress, location, refresh)) return false;
    std::string next;
    if (response.StatusCode == 301 || response.StatusCode == 302 || response.StatusCode == 303) {
      next = location;
    } else if (response.StatusCode == 200 && !refresh.empty()) {
      const std::size_t url = refresh.find("url=");
      // A Refresh value such as "0; url=view.php?id=7" yields "view.php?id=7". A value without
      // "url=" is taken whole.
      next = url == std::string::npos ? refresh : TrimBlanks(refresh.substr(url + 4));
    } else {
      if (withProgress) StatusEvent(TConnectionStage::Sent, 0);
      for (char& c : response.Body)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
      response_.Assign(&response);
      return true;
    }
    const TPathParts target = SplitPath(next);
    // A target without a directory stays in the current one.
    if (!target.Directory.empty()) parts.Directory = target.Directory;
    parts.Page = target.Page;
    parts.Query = target.Query;
    response.PageName = target.Page;
    // Every redirect is followed as a GET without the fields and files.
    method_ = TRequestMethod::Get;
    fields_.clear();
    files_.clear();
  }
  response.ErrorCode = 12156;
  response.ErrorText = WebErrorText(12156);
  return false;
}

bool THTTPConnectionBase::Request(THTTPResponse& response, const std::string& directory, const std::string& page,
                                  const std::string& query, bool withProgress, std::string& location,
                                  std::string& refresh) {
  CURL* curl = static_cast<CURL*>(curl_);
  std::string fullQuery = query, body, contentType;
  switch (method_) {
    case TRequestMethod::Get:
      for (const std::string& line : fields_) {
        // A GET URL-encodes both names and values into the query, after any query the page already
        // had.
        fullQuery += fullQuery.empty() ? "?" : "&";
        fullQuery += UrlEncode(NameOf(line)) + "=" + UrlEncode(ValueOf(line));
      }
      break;
    case TRequestMethod::PostForm:
      contentType = "Content-Type: application/x-www-form-urlencoded";
      for (std::size_t i = 0; i < fields_.size(); ++i)
        body += (i ? "&" : "") + NameOf(fields_[i]) + "=" + UrlEncode(ValueOf(fields_[i]));
      break;
    case TRequestMethod::PostMultipart: {
      const std::string boundary = MakeBoundary();
      contentType = "Content-Type: multipart/form-data; boundary=" + boundary;
      for (const std::string& line : fields_) AppendFieldPart(body, boundary, NameOf(line), ValueOf(line));
      for (const std::string& line : files_) {
        std::string bytes;
        if (ReadWholeFile(ValueOf(line), bytes)) {
          AppendFilePart(body, boundary, NameOf(line), FilePart(ValueOf(line)), bytes);
        } else {
          // A file that cannot be read is still sent, as an empty part with an empty file name.
          body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + NameOf(line) +
                  "\"; filename=\"\";\r\nContent-Type: application/octet-stream\r\n\r\n\r\n";
        }
      }
      AppendClosingDelimiter(body, boundary);
      break;
    }
  }
  std::string folder = directory.empty() ? "/" : directory;
  if (folder.front() != '/') folder.insert(0, "/");
  // The port is always written into the URL, even the scheme's default.
  const std::string url = std::string(useHttps_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_) +
                          folder + page + fullQuery;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_slist* headers = nullptr;
  if (!contentType.empty()) headers = curl_slist_append(headers, contentType.c_str());
  if (!userName_.empty() || !password_.empty())
    headers = curl_slist_append(headers, ("Authorization: Basic " + Base64Encode(userName_ + ":" + password_)).c_str());
  // An empty Expect header stops curl from waiting for a "100 Continue" before it posts the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  TUpload upload{&body, 0, this, withProgress};
  if (method_ == TRequestMethod::Get) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TUpload::Read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  }
  // The header and body callbacks write into `response` through this object, which lives only for
  // this transfer.
  TAnswer answer{this, &response, withProgress, {}, {}, {}, 0};
  answer.limit = settings_.BodyBytes;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TAnswer::Header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TAnswer::Body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const bool inTime = ApplyDeadline(curl, settings_);
  const CURLcode done = inTime ? curl_easy_perform(curl) : CURLE_OPERATION_TIMEDOUT;
  // The header list and error buffer are local, so curl is detached from them before they go out
  // of scope.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  if (done != CURLE_OK) {
    std::string text;
    // A passed deadline is reported first, then an overlong answer, and only then curl's own
    // error.
    response.ErrorCode = !inTime        ? DeadlinePassed(text)
                         : answer.tooLong ? AnswerTooLong(answer.limit, text)
                                          : CurlFailure(done, error, text);
    response.ErrorText = text;
    // What came of a cut answer is not kept.
    if (answer.tooLong) std::string().swap(response.Body);
    return false;
  }
  // A finished POST reports the upload half as complete.
  if (withProgress && method_ != TRequestMethod::Get) StatusEvent(TConnectionStage::Sending, 50);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  response.StatusCode = static_cast<std::int32_t>(code);
  response.StatusText = answer.statusText;
  location = answer.location;
  refresh = answer.refresh;
  return true;
}

}  // namespace dz
