#pragma once
// The channels a report can leave by: SMTP (through a server or straight to the
// recipients' mail exchanger), the desktop's mail program, and the web (upload or a bug
// tracker). The delivery sequence calls them through this one interface; tests give it a
// recording fake.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/engine/Events.h"
#include "capture/options/ModuleOptions.h"
#include "delivery/NetworkLimits.h"
#include "delivery/SendProgress.h"

namespace dz {

// A packed attachment and the name it is sent under.
struct TSentFile {
  std::string Path;
  std::string DisplayName;
  bool operator==(const TSentFile&) const = default;
};

struct TMailJob {
  TMailDelivery Kind = TMailDelivery::None;
  std::string Recipients, Subject, Body;
  std::string ReportText;  // the whole report, which the mail program's command route hands over as a file
  std::vector<TSentFile> Files;
  std::string Sender, Server, User, Password;
  std::uint16_t Port = 25;
  std::string ExtraCaFile;  // trusted besides the system's authorities (TLS)
  TNetworkLimits Limits;
};

struct TWebJob {
  TWebDelivery Kind = TWebDelivery::None;
  std::string Address;
  std::uint16_t Port = 0;
  std::string User, Password;
  std::vector<TSentFile> Files;
  std::string ReportText;
  TVaviroExceptionRecord* Record = nullptr;  // for the custom web fields event
  std::string ProxyServer;                   // ProxyServer (empty: none named)
  std::uint16_t ProxyPort = 8080;
  std::string ProxyUser, ProxyPassword;
  std::string ExtraCaFile;  // trusted besides the system's authorities (TLS)
  // For the trackers: the account, where the report goes, and what it says.
  std::string TrackerUser, TrackerPassword, TrackerProject, TrackerCategory, TrackerAssignee, TrackerAccountId;
  std::string Version, ClassName, Message, Identifier, UserSteps;
  const TVaviroModuleOptions* Options = nullptr;  // its texts
  TNetworkLimits Limits;
};

// The jobs the options describe; files and texts are the caller's to add.
TMailJob MailJobOf(const TVaviroModuleOptions& o);
TWebJob WebJobOf(const TVaviroModuleOptions& o);

class IDeliveryChannels {
 public:
  virtual ~IDeliveryChannels() = default;
  // SmtpClient or SmtpDirect.
  virtual bool SendSmtp(const TMailJob& job, TSendProgress& progress) = 0;
  // The desktop's mail program with the attachments; its command route without them.
  virtual bool SendMailClient(const TMailJob& job) = 0;
  virtual bool SendMailCommand(const TMailJob& job) = 0;
  // Http, Https, Ftp or one of the trackers.
  virtual bool SendWeb(const TWebJob& job, TSendProgress& progress) = 0;
  // A tracker found the report's bug closed and told the user so: no result message then.
  virtual bool ToldUserBugClosed() const { return false; }
};

// The desktop's mail program: with the attachments, else its command route, which carries
// `mailBody` alone (it attaches the report itself).
bool SendThroughMailProgram(IDeliveryChannels& channels, TMailJob job, const std::string& mailBody);

// The channels of this build: the mail program through xdg-email and xdg-open; a channel
// this build does not carry records the reporter error that says so and fails.
class TSystemChannels : public IDeliveryChannels {
 public:
  bool SendSmtp(const TMailJob& job, TSendProgress& progress) override;
  bool SendMailClient(const TMailJob& job) override;
  bool SendMailCommand(const TMailJob& job) override;
  bool SendWeb(const TWebJob& job, TSendProgress& progress) override;
  bool ToldUserBugClosed() const override { return toldClosed_; }
  // Shows a notice to the user (a tracker's closed report).
  std::function<void(const std::string& caption, const std::string& text)> Tell;

 private:
  bool toldClosed_ = false;
};

}  // namespace dz
