#include "delivery/DeliveryChannels.h"

#include "capture/engine/Warnings.h"
#include "delivery/MailClient.h"

namespace dz {

namespace {
TDidaziZezErrorCode WebErrorCode(TWebDelivery kind) {
  switch (kind) {
    case TWebDelivery::Http: return TDidaziZezErrorCode::eeWebHTTPError;
    case TWebDelivery::Https: return TDidaziZezErrorCode::eeWebHTTPSError;
    case TWebDelivery::Ftp: return TDidaziZezErrorCode::eeWebFTPError;
    default: return TDidaziZezErrorCode::eeWebTrakerError;
  }
}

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

bool TSystemChannels::SendSmtp(const TMailJob&, TSendProgress&) {
  Warn(TDidaziZezErrorCode::eeEmailSMTPError, "SMTP delivery is not available in this build.");
  return false;
}

bool TSystemChannels::SendMailClient(const TMailJob& job) {
  TMailClientMessage message;
  message.Recipients = job.Recipients;
  message.Subject = job.Subject;
  message.Body = job.Body;
  for (const TSentFile& file : job.Files) message.Attachments.push_back({file.Path, file.DisplayName});
  return SendThroughMailClient(message);
}

bool TSystemChannels::SendMailCommand(const TMailJob& job) {
  return SendThroughMailCommand(job.Recipients, job.Subject, job.Body, job.ReportText);
}

bool TSystemChannels::SendWeb(const TWebJob& job, TSendProgress&) {
  Warn(WebErrorCode(job.Kind), std::string(WebChannelName(job.Kind)) + " delivery is not available in this build.");
  return false;
}

}  // namespace dz
