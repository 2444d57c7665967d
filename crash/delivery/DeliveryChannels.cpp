/*
 * Turns the module options into mail and web jobs and sends them through this build's transports.
 * MailJobOf and WebJobOf copy settings only; the delivery sequence adds the files, texts and
 * deadline. TSystemChannels maps each job kind onto one transport: SMTP, the desktop mail client
 * or its command route, an HTTP(S) or FTP upload, or a tracker. A web kind it does not handle
 * records a warning and fails. SendThroughMailProgram tries the mail client with attachments first
 * and falls back to the command route.
 */
#include "delivery/DeliveryChannels.h"

#include "capture/engine/Warnings.h"
#include "transport/MailClient.h"
#include "transport/SmtpClient.h"
#include "trackers/Trackers.h"
#include "transport/WebTransfer.h"

namespace dz {

namespace {
// Any kind not listed here gets the tracker error code. SendWeb handles every tracker kind before
// its default, so only kinds unknown to this build reach this mapping.
TDidaziZezErrorCode WebErrorCode(TWebDelivery kind) {
  switch (kind) {
    case TWebDelivery::Http: return TDidaziZezErrorCode::eeWebHTTPError;
    case TWebDelivery::Https: return TDidaziZezErrorCode::eeWebHTTPSError;
    case TWebDelivery::Ftp: return TDidaziZezErrorCode::eeWebFTPError;
    default: return TDidaziZezErrorCode::eeWebTrakerError;
  }
}

// This name fills the "not available" warning; an unnamed kind reads as "web".
const char* WebChannelName(TWebDelivery kind) {
  switch (kind) {
    case TWebDelivery::Http: return "HTTP";
    case TWebDelivery::Https: return "HTTPS";
    case TWebDelivery::Ftp: return "FTP";
    case TWebDelivery::Bugzilla: return "Bugzilla";
    case TWebDelivery::FogBugz: return "FogBugz";
    case TWebDelivery::Mantis: return "Mantis";
    default: return "web";
  }
}
}  // namespace

TMailJob MailJobOf(const TVaviroModuleOptions& o) {
  TMailJob job;
  job.Kind = o.MailDelivery();
  job.Recipients = o.MailRecipients();
  job.Subject = o.MailSubject();
  job.Body = o.MailBody();
  job.Sender = o.MailSender();
  job.Server = o.MailServer();
  job.User = o.MailServerUser();
  job.Password = o.MailServerPassword();
  job.Port = o.MailServerPort();
  // The mail job reads the web trusted CA option, so both transports share one extra CA file.
  job.ExtraCaFile = o.WebTrustedCAFile();
  job.Limits = TNetworkLimits::Of(o);
  return job;
}

TWebJob WebJobOf(const TVaviroModuleOptions& o) {
  TWebJob job;
  job.Kind = o.WebDelivery();
  job.Address = o.WebAddress();
  // Only the low 16 bits are kept: 65617 becomes 81, and 65536 becomes 0.
  job.Port = static_cast<std::uint16_t>(o.WebPortNumber() & 0xFFFFu);
  job.User = o.WebUser();
  job.Password = o.WebUserPassword();
  job.ProxyServer = o.ProxyServer();
  job.ProxyPort = o.ProxyServerPort();
  job.ProxyUser = o.ProxyServerUser();
  job.ProxyPassword = o.ProxyServerPassword();
  job.ExtraCaFile = o.WebTrustedCAFile();
  job.TrackerUser = o.BugTrackerUser();
  job.TrackerPassword = o.BugTrackerPassword();
  job.TrackerProject = o.BugTrackerProject();
  job.TrackerCategory = o.BugTrackerCategory();
  job.TrackerAssignee = o.BugTrackerAssignee();
  job.TrackerAccountId = o.BugTrackerAccountId();
  job.UserSteps = o.UserStepsText();
  // The job holds the options' address, not a copy, so the options must outlive the job.
  job.Options = &o;
  job.Limits = TNetworkLimits::Of(o);
  return job;
}

// The job is taken by value, so replacing Body for the fallback leaves the caller's job untouched.
// The command route gets the plain mail body without anything appended to it, and it still
// receives the report text through ReportText.
bool SendThroughMailProgram(IDeliveryChannels& channels, TMailJob job, const std::string& mailBody) {
  if (channels.SendMailClient(job)) return true;
  job.Body = mailBody;
  return channels.SendMailCommand(job);
}

bool TSystemChannels::SendSmtp(const TMailJob& job, TSendProgress& progress) {
  TSmtpDelivery delivery;
  // Only SmtpDirect sends straight to the recipients; any other kind, SmtpClient included, goes
  // through the configured server.
  delivery.Direct = job.Kind == TMailDelivery::SmtpDirect;
  delivery.Recipients = job.Recipients;
  delivery.Message.From = job.Sender;
  delivery.Message.Server = job.Server;
  delivery.Message.Port = job.Port;
  delivery.Message.User = job.User;
  delivery.Message.Password = job.Password;
  delivery.Message.Subject = job.Subject;
  delivery.Message.Body = job.Body;
  delivery.Message.Files = job.Files;
  delivery.Message.ExtraCaFile = job.ExtraCaFile;
  delivery.Limits = job.Limits;
  return SendReportMail(delivery, progress);
}

bool TSystemChannels::SendMailClient(const TMailJob& job) {
  TMailClientMessage message;
  message.Recipients = job.Recipients;
  message.Subject = job.Subject;
  message.Body = job.Body;
  // The mail client receives only each file's path and display name.
  for (const TSentFile& file : job.Files) message.Attachments.push_back({file.Path, file.DisplayName});
  return SendThroughMailClient(message);
}

bool TSystemChannels::SendMailCommand(const TMailJob& job) {
  return SendThroughMailCommand(job.Recipients, job.Subject, job.Body, job.ReportText);
}

bool TSystemChannels::SendWeb(const TWebJob& job, TSendProgress& progress) {
  switch (job.Kind) {
    case TWebDelivery::Http:
    case TWebDelivery::Https: return SendHttpReport(job, progress);
    case TWebDelivery::Ftp: return SendFtpReport(job, progress);
    case TWebDelivery::Bugzilla:
    case TWebDelivery::FogBugz:
    // The tracker send gets toldClosed_ and the Tell callback; ToldUserBugClosed reads toldClosed_
    // after the send.
    case TWebDelivery::Mantis: return SendTrackerReport(job, progress, toldClosed_, Tell);
    default:
      // Any kind without a transport in this build records its channel's error and counts as a
      // failed delivery.
      Warn(WebErrorCode(job.Kind), std::string(WebChannelName(job.Kind)) + " delivery is not available in this build.");
      return false;
  }
}

}  // namespace dz
