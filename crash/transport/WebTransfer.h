#pragma once
// The web channel's transfers through libcurl: one multipart POST of the report's files
// (HTTP or HTTPS), or one FTP upload per file; and the settings every transfer shares
// (the proxy, the certificates trusted besides the system's, the time-outs). Certificates
// and host names are always checked.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/engine/Events.h"
#include "transport/Jobs.h"
#include "transport/SendProgress.h"
#include "transport/NetworkLimits.h"

typedef void CURL;

namespace dz {

struct TWebTransferSettings {
  std::string ProxyHost;  // empty: no proxy named (the environment's, if any, applies)
  std::uint16_t ProxyPort = 8080;
  std::string ProxyUser, ProxyPassword;
  std::string ExtraCaFile;          // PEM, trusted besides the system's authorities
  long ConnectTimeoutSeconds = 30;  // and a transfer that stalls this long fails too
  // Every transfer ends by then, however the server trickles its answer (12002), and
  // keeps at most BodyBytes of an answer (12152 past that).
  TDeadline Deadline = NoDeadline;
  std::size_t BodyBytes = 8 * 1024 * 1024;
};

// (stage, total, done): Connecting before connecting, Connected once connected, Sending
// after each piece sent.
using TUploadProgress = std::function<void(TUploadStage stage, std::uint64_t total, std::uint64_t done)>;

// Where an upload goes and the account it goes with.
struct TUploadEndpoint {
  std::string Host;
  std::uint16_t Port = 0;  // 0: the scheme's own
  std::string BasePath;    // the page (HTTP) or folder (FTP) after the host's "/"
  std::string User, Password;
  bool Https = false;      // HTTP uploads: https:// rather than http://
};

// Results: 0 success; otherwise an error code of the table (WebErrors.h), or the HTTP
// status, or 2147483647 when the status is no number. `errorText` says why.
int HttpUpload(const TUploadEndpoint& endpoint, const std::vector<TSentFile>& files, const TLines& fields,
               const TUploadProgress& progress, std::string& errorText, const TWebTransferSettings& settings);
int FtpUpload(const TUploadEndpoint& endpoint, const std::vector<TSentFile>& files, const TUploadProgress& progress,
              std::string& errorText, const TWebTransferSettings& settings);

// The channel wrappers: the custom web fields event (HTTP), the upload, the progress
// window closed, and a failure recorded with its kind's reporter error. True on success.
bool SendHttpReport(const TWebJob& job, TSendProgress& progress);
bool SendFtpReport(const TWebJob& job, TSendProgress& progress);

// "HTTP error code: 404", "... (Not Found)"; the suffix for a missing library kept for
// the forms that store it (libcurl is linked, so -1 never happens here).
std::string WebResultMessage(const std::string& kind, int result, const std::string& errorText);

// Multipart pieces: a field part, a file part, the closing delimiter.
void AppendFieldPart(std::string& body, const std::string& boundary, const std::string& name, const std::string& value);
void AppendFilePart(std::string& body, const std::string& boundary, const std::string& name,
                    const std::string& fileName, const std::string& bytes);
void AppendClosingDelimiter(std::string& body, const std::string& boundary);

// The settings applied to a handle: TLS trust, the proxy (not for names without a dot,
// the local ones), the time-outs. Shared by the uploads and the browser-like connection.
void ApplyTransferSettings(CURL* curl, const TWebTransferSettings& settings, const std::string& host);
// Bounds the next transfer of the handle by what is left until the settings' deadline;
// false (the transfer not to be started) once it has passed.
bool ApplyDeadline(CURL* curl, const TWebTransferSettings& settings);
// The failure of a transfer not started because the deadline had passed, and of an
// answer cut at `limit` bytes.
int DeadlinePassed(std::string& errorText);
int AnswerTooLong(std::size_t limit, std::string& errorText);
// The bytes of a regular file; false for anything else.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// A failed transfer as a code of the table and its text (curl's own when the table has none).
int CurlFailure(int curlCode, const char* errorBuffer, std::string& errorText);

}  // namespace dz
