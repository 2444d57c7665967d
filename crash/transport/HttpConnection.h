#pragma once
// A small browser-like session on one web server: requests by page with form fields or
// files, cookies kept across the requests, redirects followed by the rules below, and the
// last answer kept for the pages that read it (the bug trackers' form fields).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/engine/Events.h"
#include "transport/WebTransfer.h"

namespace dz {

class THTTPResponse {
 public:
  virtual ~THTTPResponse() = default;
  // Copies all fields; a missing source is a programming error.
  virtual void Assign(const THTTPResponse* source);
  virtual void Clear();

  std::int32_t StatusCode = 0;
  std::string StatusText;
  std::string RawHeaders;  // CR LF separated
  std::string Body;        // control characters blanked
  std::string PageName;    // last path component of the answered request, without query
  std::int32_t ErrorCode = 0;
  std::string ErrorText;
};

enum class TRequestMethod : std::uint8_t { Get = 0, PostForm = 1, PostMultipart = 2 };

// The stages a connection and a tracker's flow report through StatusEvent, in the order
// they come; each has its status text (THTTPConnection shows them).
enum class TConnectionStage : std::uint8_t {
  Connecting = 0,
  Connected = 1,
  Login = 2,
  SelectProject = 3,
  Searching = 4,
  Modifying = 5,
  Sending = 6,  // with the part done, 0 to 100
  Sent = 7,
  Disconnecting = 8,
  Disconnected = 9,
};

class THTTPConnectionBase {
 public:
  static constexpr int MaxRedirects = 20;

  // `address` and `proxyAddress` as ComposeAddress writes them. The connection opens with
  // Open (a derived class calls it when it is whole, as it raises the status events) or
  // at the first Execute; a derived class's destructor calls Close for the same reason.
  THTTPConnectionBase(const std::string& address, const std::string& proxyAddress,
                      const TWebTransferSettings& settings = {});
  virtual ~THTTPConnectionBase();
  THTTPConnectionBase(const THTTPConnectionBase&) = delete;
  THTTPConnectionBase& operator=(const THTTPConnectionBase&) = delete;

  // `value` is the part done while Sending, 0 otherwise.
  virtual void StatusEvent(TConnectionStage stage, std::int32_t value) = 0;

  void SetPage(const std::string& page, TRequestMethod method);
  void AddField(const std::string& name, const std::string& value);
  void AddFile(const std::string& name, const std::string& path);
  // Runs the request and the redirects it leads to; false when a transfer failed (the
  // response then holds the error). Any status counts as an answer.
  bool Execute(THTTPResponse& response, bool withProgress);

  // Form fields taken from the last answer (Response), each adding at most one line.
  void AddInputField(const std::string& name);
  void AddTextAreaField(const std::string& name);
  void AddSelectField(const std::string& name);
  void AddSelectFieldIfSet(const std::string& name);
  void AddOptionField(const std::string& name, const std::string& text);
  // The title input with its occurrence counter ("[v1.0 - 7]: ...") raised by one; false
  // (and nothing added) at 9999.
  bool AddCounterField(const std::string& name);
  void AddTitleField(const std::string& name, const std::string& version, const std::string& className,
                     const std::string& identifier);
  void AddSearchField(const std::string& name, const std::string& className, const std::string& identifier);
  // The program's own web fields: every line but the last four of `list` (which carry the
  // tracker account and system facts), each replacing the first field of its name.
  void AddCustomFields(const TLines& list);
  static std::string JoinComment(const std::string& message, const std::string& steps);
  // The last answer is page `page` (when given), holds `wanted` and lacks `unwanted` (each
  // when given; ignoring case).
  bool PageIs(const std::string& page, const std::string& wanted, const std::string& unwanted = {}) const;
  // The value of the first field line of `name`, and whether there is one.
  bool FieldValue(const std::string& name, std::string& value) const;
  void RemoveField(const std::string& name);

  const THTTPResponse& Response() const { return response_; }
  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }
  const std::string& BasePath() const { return basePath_; }
  bool UseHttps() const { return useHttps_; }
  bool UseProxy() const { return useProxy_; }
  const std::string& Path() const { return path_; }

  // Raises "Cannot create an HTTP connection with the host: ..." when it cannot.
  void Open();
  void Close();

 private:
  bool Request(THTTPResponse& response, const std::string& directory, const std::string& page,
               const std::string& query, bool withProgress, std::string& location, std::string& refresh);

  void* curl_ = nullptr;
  bool open_ = false;
  THTTPResponse response_;
  std::string host_, basePath_, path_, userName_, password_;
  std::uint16_t port_ = 80;
  bool useHttps_ = false;
  TRequestMethod method_ = TRequestMethod::Get;
  std::vector<std::string> fields_, files_;  // name "=" value / name "=" file path
  bool useProxy_ = false;
  TWebTransferSettings settings_;
};

}  // namespace dz
