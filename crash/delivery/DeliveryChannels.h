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
#include "transport/Jobs.h"
#include "transport/SendProgress.h"

namespace dz {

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
