#include "transport/WebTransfer.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "capture/engine/Warnings.h"
#include "transport/WebAddress.h"
#include "transport/WebErrors.h"
#include "encodings/Base64.h"
#include "platform/Modules.h"

namespace dz {

namespace {
constexpr const char* CRLF = "\r\n";
constexpr std::size_t UploadPiece = 1024;
constexpr const char* SystemCertificates = "/etc/ssl/certs";

struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using TCurl = std::unique_ptr<CURL, TCurlDeleter>;
struct TListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurlList = std::unique_ptr<curl_slist, TListDeleter>;

TCurl NewCurl() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return TCurl(ready ? curl_easy_init() : nullptr);
}


// Feeds a body in pieces and tells after each one how far it got.
struct TBodyReader {
  const std::string* body;
  std::size_t at = 0;
  std::size_t piece;
  std::function<void(std::size_t sent)> after;
  static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto& r = *static_cast<TBodyReader*>(self);
    const std::size_t n = std::min({size * count, r.piece, r.body->size() - r.at});
    std::copy_n(r.body->data() + r.at, n, buffer);
    r.at += n;
    if (n && r.after) r.after(r.at);
    return n;
  }
};

// The last status line's reason phrase ("Not Found").
struct TStatusLine {
  std::string reason;
  static std::size_t Header(char* data, std::size_t size, std::size_t count, void* self) {
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      const std::size_t code = line.find(' ');
      const std::size_t text = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
      std::string reason = text == std::string::npos ? std::string() : line.substr(text + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
      static_cast<TStatusLine*>(self)->reason = reason;
    }
    return size * count;
  }
};

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

constexpr int TimedOut = 12002;
constexpr int BadAnswer = 12152;

bool HasDot(const std::string& host) { return host.find('.') != std::string::npos || host.find(':') != std::string::npos; }

TWebTransferSettings SettingsOf(const TWebJob& job) {
  TWebTransferSettings s;
  s.ProxyHost = job.ProxyServer;
  s.ProxyPort = job.ProxyPort;
  s.ProxyUser = job.ProxyUser;
  s.ProxyPassword = job.ProxyPassword;
  s.ExtraCaFile = job.ExtraCaFile;
  s.Deadline = job.Limits.Deadline();
  s.BodyBytes = job.Limits.BodyBytes;
  return s;
}

TUploadEndpoint EndpointOf(const TWebJob& job, const TWebAddressParts& address) {
  TUploadEndpoint endpoint;
  endpoint.Host = address.Host;
  endpoint.Port = job.Port;
  endpoint.BasePath = address.BasePath;
  endpoint.User = job.User;
  endpoint.Password = job.Password;
  endpoint.Https = job.Kind == TWebDelivery::Https;
  return endpoint;
}

TUploadProgress ProgressOf(TSendProgress& progress) {
  return [&progress](TUploadStage stage, std::uint64_t total, std::uint64_t done) {
    progress.WebProgress(stage, done, total);
  };
}

bool Report(const std::string& kind, TDidaziZezErrorCode code, int result, const std::string& errorText) {
  if (result == 0) return true;
  Warn(code, WebResultMessage(kind, result, errorText));
  return false;
}
}  // namespace

void ApplyTransferSettings(CURL* curl, const TWebTransferSettings& settings, const std::string& host) {
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A name lookup past the deadline is left to its thread: without this, closing the
  // transfer waits for the resolver, however long resolv.conf lets it try.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "DidaziZez");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.ConnectTimeoutSeconds);
  // A transfer that stops moving fails instead of holding the program.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.ConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ExtraCaFile.empty()) {
    // The extra file and the system's authorities both vouch.
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ExtraCaFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, SystemCertificates);
  }
  if (!settings.ProxyHost.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, (settings.ProxyHost + ":" + std::to_string(settings.ProxyPort)).c_str());
    // Local names (without a dot) go direct, as a proxy's "<local>" bypass says.
    if (!HasDot(host)) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!settings.ProxyUser.empty() || !settings.ProxyPassword.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, settings.ProxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, settings.ProxyPassword.c_str());
    }
  }
}

bool ApplyDeadline(CURL* curl, const TWebTransferSettings& settings) {
  if (settings.Deadline == NoDeadline) return true;
  const int left = MillisecondsLeft(settings.Deadline);
  if (left <= 0) return false;
  // The whole transfer, connecting included, ends by the deadline.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(left, settings.ConnectTimeoutSeconds * 1000));
  return true;
}

int DeadlinePassed(std::string& errorText) {
  errorText = WebErrorText(TimedOut);
  return TimedOut;
}

int AnswerTooLong(std::size_t limit, std::string& errorText) {
  errorText = WebErrorText(BadAnswer) + " The answer is longer than " + std::to_string(limit) + " bytes.";
  return BadAnswer;
}

int CurlFailure(int curlCode, const char* errorBuffer, std::string& errorText) {
  const std::string detail = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(static_cast<CURLcode>(curlCode));
  bool counterpart = false;
  const int code = WebErrorCodeOfCurl(curlCode, detail, &counterpart);
  errorText = counterpart ? WebErrorText(code) + " " + detail : detail;
  return code;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  bytes = text.str();
  return static_cast<bool>(in) || in.eof();
}

void AppendFieldPart(std::string& body, const std::string& boundary, const std::string& name, const std::string& value) {
  body += "--" + boundary + CRLF + "Content-Disposition: form-data; name=\"" + name + "\";" + CRLF + CRLF + value + CRLF;
}

void AppendFilePart(std::string& body, const std::string& boundary, const std::string& name,
                    const std::string& fileName, const std::string& bytes) {
  body += "--" + boundary + CRLF + "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
          "\";" + CRLF + "Content-Type: application/octet-stream" + CRLF + CRLF + bytes + CRLF;
}

void AppendClosingDelimiter(std::string& body, const std::string& boundary) { body += "--" + boundary + "--" + CRLF; }

std::string WebResultMessage(const std::string& kind, int result, const std::string& errorText) {
  std::string suffix;
  if (result == -1) suffix = " - Cannot find the \"wininet.dll\" library.";
  else if (!errorText.empty()) suffix = " (" + errorText + ")";
  return kind + " error code: " + std::to_string(result) + suffix;
}

int HttpUpload(const TUploadEndpoint& endpoint, const std::vector<TSentFile>& files, const TLines& fields,
               const TUploadProgress& progress, std::string& errorText, const TWebTransferSettings& settings) {
  errorText.clear();
  const std::string boundary = MakeBoundary();
  std::string body;
  std::map<std::string, std::string> firstValue;
  for (const std::string& line : fields) {
    const std::size_t eq = line.find('=');
    firstValue.emplace(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  for (const std::string& line : fields) {
    const std::string name = line.substr(0, line.find('='));
    AppendFieldPart(body, boundary, name, firstValue[name]);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string bytes;
    if (!ReadWholeFile(files[i].Path, bytes)) continue;  // a missing file is left out
    AppendFilePart(body, boundary, "el_upload_file_" + std::to_string(i), files[i].DisplayName, bytes);
  }
  AppendClosingDelimiter(body, boundary);
  if (progress) progress(TUploadStage::Connecting, body.size(), 0);

  TCurl curl = NewCurl();
  if (!curl) {
    errorText = WebErrorText(12001);
    return 12001;
  }
  const std::string url = std::string(endpoint.Https ? "https" : "http") + "://" + endpoint.Host +
                          (endpoint.Port ? ":" + std::to_string(endpoint.Port) : std::string()) + "/" +
                          endpoint.BasePath;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  ApplyTransferSettings(curl.get(), settings, endpoint.Host);
  TCurlList headers(curl_slist_append(nullptr, ("Content-Type: multipart/form-data; boundary=" + boundary).c_str()));
  if (!endpoint.User.empty() || !endpoint.Password.empty())
    headers.reset(curl_slist_append(
        headers.release(), ("Authorization: Basic " + Base64Encode(endpoint.User + ":" + endpoint.Password)).c_str()));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));  // the body follows at once
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  bool connected = false;
  TBodyReader reader{&body, 0, UploadPiece, [&](std::size_t sent) {
                       if (!connected && progress) progress(TUploadStage::Connected, body.size(), 0);
                       connected = true;
                       if (progress) progress(TUploadStage::Sending, body.size(), std::min(body.size(), sent));
                     }};
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, &TBodyReader::Read);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &reader);
  TStatusLine status;
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &TStatusLine::Header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &status);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Discard);
  if (!ApplyDeadline(curl.get(), settings)) return DeadlinePassed(errorText);
  const CURLcode done = curl_easy_perform(curl.get());
  if (done != CURLE_OK) return CurlFailure(done, error, errorText);
  long code = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code == 200) return 0;
  errorText = status.reason;
  if (code <= 0) return 2147483647;
  if (errorText.empty()) errorText = WebErrorText(static_cast<int>(code));
  return static_cast<int>(code);
}

int FtpUpload(const TUploadEndpoint& endpoint, const std::vector<TSentFile>& files, const TUploadProgress& progress,
              std::string& errorText, const TWebTransferSettings& settings) {
  errorText.clear();
  if (files.empty()) return 0;
  std::uint64_t total = 0;
  for (const TSentFile& f : files) {
    struct stat info{};
    if (::stat(f.Path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += static_cast<std::uint64_t>(info.st_size);
  }
  if (progress) progress(TUploadStage::Connecting, total, 0);
  TCurl curl = NewCurl();
  if (!curl) {
    errorText = WebErrorText(12001);
    return 12001;
  }
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  ApplyTransferSettings(curl.get(), settings, endpoint.Host);
  curl_easy_setopt(curl.get(), CURLOPT_USERNAME, endpoint.User.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, endpoint.Password.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FTP_USE_EPSV, 1L);  // passive
  curl_easy_setopt(curl.get(), CURLOPT_TRANSFERTEXT, 0L);  // binary
  bool told = false;
  for (const TSentFile& f : files) {
    std::string bytes;
    if (!ReadWholeFile(f.Path, bytes)) continue;
    std::string remote = endpoint.BasePath;
    if (!remote.empty() && remote.back() != '/') remote += '/';
    remote += FilePart(f.DisplayName.empty() ? f.Path : f.DisplayName);
    // Each part of the remote name is escaped; "/" stays a folder separator.
    std::string escaped;
    for (std::size_t start = 0; start <= remote.size();) {
      std::size_t slash = remote.find('/', start);
      if (slash == std::string::npos) slash = remote.size();
      char* part = curl_easy_escape(curl.get(), remote.data() + start, static_cast<int>(slash - start));
      escaped += part ? part : "";
      curl_free(part);
      if (slash < remote.size()) escaped += '/';
      start = slash + 1;
    }
    const std::string url = "ftp://" + endpoint.Host +
                            (endpoint.Port ? ":" + std::to_string(endpoint.Port) : std::string()) + "/" + escaped;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    TBodyReader reader{&bytes, 0, UploadPiece, [&](std::size_t sent) {
                         if (!told && progress) progress(TUploadStage::Connected, total, 0);
                         told = true;
                         if (progress) progress(TUploadStage::Sending, total, sent / UploadPiece * UploadPiece);
                       }};
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, &TBodyReader::Read);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &reader);
    if (!ApplyDeadline(curl.get(), settings)) return DeadlinePassed(errorText);
    const CURLcode done = curl_easy_perform(curl.get());
    if (done != CURLE_OK) return CurlFailure(done, error, errorText);
  }
  return 0;
}

bool SendHttpReport(const TWebJob& job, TSendProgress& progress) {
  TLines fields;
  if (job.Record) RaiseCustomWebFieldsRequest(*job.Record, fields);
  const bool https = job.Kind == TWebDelivery::Https;
  const std::string kind = https ? "HTTPS" : "HTTP";
  const TDidaziZezErrorCode code = https ? TDidaziZezErrorCode::eeWebHTTPSError : TDidaziZezErrorCode::eeWebHTTPError;
  TWebAddressParts address;
  int result = 0;
  std::string errorText;
  if (!SplitAddress(job.Address, address)) {
    result = 12005;
    errorText = WebErrorText(result);
  } else if (!job.Files.empty()) {
    result = HttpUpload(EndpointOf(job, address), job.Files, fields, ProgressOf(progress), errorText, SettingsOf(job));
  }
  progress.Close();
  return Report(kind, code, result, errorText);
}

bool SendFtpReport(const TWebJob& job, TSendProgress& progress) {
  TWebAddressParts address;
  int result = 0;
  std::string errorText;
  if (!SplitAddress(job.Address, address)) {
    result = 12005;
    errorText = WebErrorText(result);
  } else {
    result = FtpUpload(EndpointOf(job, address), job.Files, ProgressOf(progress), errorText, SettingsOf(job));
  }
  progress.Close();
  return Report("FTP", TDidaziZezErrorCode::eeWebFTPError, result, errorText);
}

}  // namespace dz
