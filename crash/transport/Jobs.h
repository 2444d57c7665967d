#pragma once
// What a channel is handed to send: a mail job (SMTP or the mail program) or a web job
// (an upload or a bug tracker), each with the files it carries and its network limits.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/engine/FailureTypes.h"
#include "capture/options/ModuleOptions.h"
#include "transport/NetworkLimits.h"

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

}  // namespace dz
