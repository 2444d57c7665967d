#pragma once
// Filing a failure in a bug tracker's web interface (Mantis, Bugzilla, FogBugz) the way a
// person would: log in, choose the project, search for an earlier report of the same
// failure, then file a new one with the archive, or raise the counter in the title of the
// one found, or, when that one is closed, leave it and tell the user.
#include <functional>
#include <memory>
#include <string>

#include "capture/engine/Events.h"
#include "transport/Jobs.h"
#include "transport/SendProgress.h"
#include "transport/HttpConnection.h"
#include "transport/SendProgress.h"

namespace dz {

// Result codes of a submission.
enum TTrackerResult : int {
  trDone = 0, trClosed = 1, trUnknown = 2, trLogin = 3, trProject = 4, trSearch = 5, trInsert = 6, trModify = 7,
};
// The texts (indices into the options' texts) a tracker submission tells the user.
enum class TTrackerText : int {
  NoticeCaption = 0,  // "Information."
  Closed = 146,       // the report is of a bug closed already
  Unknown = 147,
  Login = 148,
  Search = 149,
  Project = 150,
  Insert = 151,
  Modify = 152,
};
TTrackerText TrackerResultText(int result);

std::string TrackerTitle(const std::string& version, const std::string& className, const std::string& identifier);
std::string TrackerSearchText(const std::string& className, const std::string& identifier);

struct TTrackerRequest {
  std::string Version, ClassName, Message, Identifier;
  TLines Fields;         // the program's web fields, then the four lines the flows read by name
  std::string Attached;  // the archive, or empty
  std::string Assignee, Category, Project, Password, User;
  std::string Address, ProxyAddress;  // as ComposeAddress writes them
  TWebTransferSettings Settings;      // trusted certificates, the deadline, the longest answer
};

// The value of the field list's line `name`, empty when there is none.
std::string FieldLine(const TLines& fields, const std::string& name);

// Makes the connection a submission runs on.
using TConnectionFactory =
    std::function<std::unique_ptr<THTTPConnectionBase>(const std::string& address, const std::string& proxyAddress,
                                                       const TWebTransferSettings& settings)>;

class THTTPSendReport {
 public:
  virtual ~THTTPSendReport() = default;
  TConnectionFactory ConnectionClass;
  // Opens a connection, runs the flow, closes it; the result code. `response` holds the
  // last answer, with the failed call's error when a request failed.
  int Send(const TTrackerRequest& request, THTTPResponse& response);

 protected:
  virtual int Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) = 0;
};

class THTTPMantisSendReport : public THTTPSendReport {
  int Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) override;
};
class THTTPBugzillaSendReport : public THTTPSendReport {
  int Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) override;
};
class THTTPFogBugzSendReport : public THTTPSendReport {
  int Flow(THTTPConnectionBase& c, const TTrackerRequest& r, THTTPResponse& response) override;
};

// The connection whose status events drive the send progress window.
class THTTPConnection : public THTTPConnectionBase {
 public:
  THTTPConnection(const std::string& address, const std::string& proxyAddress, const TWebTransferSettings& settings,
                  TSendProgress& progress)
      : THTTPConnectionBase(address, proxyAddress, settings), progress_(progress) {}
  ~THTTPConnection() override;
  void StatusEvent(TConnectionStage stage, std::int32_t value) override;

 private:
  TSendProgress& progress_;
};

// The web channel for the three trackers: true for a filed or updated report and for a
// closed one (`toldClosed` says the user was told about it). `tell` shows a notice.
bool SendTrackerReport(const TWebJob& job, TSendProgress& progress, bool& toldClosed,
                       const std::function<void(const std::string& caption, const std::string& text)>& tell);

}  // namespace dz
