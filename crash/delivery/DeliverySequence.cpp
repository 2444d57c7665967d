/*
 * Runs one delivery of a report. It writes the log copy, web page, dump and XML copy into the work
 * folder, packs them per channel, sends by mail and then by web, and after a failure queues or
 * keeps the archive. Each channel is wrapped in before and after events and retries for as long as
 * the error event asks. The deadline_ set in Run bounds every attempt on both channels. progress_
 * is requested per attempt and closed after it. Both packings write the same "BugReport.zip", so a
 * web repack replaces the mail archive. Temporary files are removed on every exit, including by
 * exception.
 */
#include "delivery/DeliverySequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "capture/engine/Events.h"
#include "capture/engine/Warnings.h"
#include "delivery/ArchiveKeeping.h"
#include "delivery/Attachments.h"
#include "platform/Folders.h"
#include "platform/Modules.h"

namespace dz {

namespace {
// Three CR-LF pairs separate the report from the mail body and end the log copy.
constexpr const char* ReportBreak = "\r\n\r\n\r\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Write errors are not checked. A file that fails to appear is dropped later by the packing step's
// existence check.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // The trailing slash is kept, so KeepArchive's join adds none. A bare file name gives ".", the
  // current folder.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The record the events are raised with; a delivery without one (a queued report) gets
// an empty one.
TVaviroExceptionRecord& RecordOf(const TDeliveryInputs& in) {
  // One static record serves every delivery without a record, so the events all see the same
  // object.
  static TVaviroExceptionRecord none;
  return in.Record ? *in.Record : none;
}

// The attachment (the archive, or the files when nothing was packed) under its names.
std::vector<TSentFile> SentFiles(const TLines& list, const TDeliveryInputs& in) {
  std::vector<TSentFile> files;
  for (const std::string& path : list)
    if (!path.empty() && ::access(path.c_str(), R_OK) == 0)
      files.push_back({path, AttachmentDisplayName(path, *in.Options, in.ComputerName, in.FailureTime)});
  return files;
}
}  // namespace

bool TDeliverySequence::Run(const TDeliveryInputs& in) {
  const TVaviroModuleOptions& o = *in.Options;
  ClearLastError();
  // DeliverySeconds bounds the delivery of the report whole, mail and web together.
  deadline_ = TNetworkLimits::Of(o).Deadline();
  TTempFiles files;
  // The archive path is set before anything is written, so Cleanup removes it even if
  // WriteTempFiles throws.
  files.Archive = in.WorkFolder + "BugReport.zip";
  bool result = true;
  try {
    bool webPageWritten = false;
    WriteTempFiles(in, files, webPageWritten);
    std::vector<TSentFile> sent;
    if (o.MailDelivery() != TMailDelivery::None) {
      sent = Pack(in, true, webPageWritten);
      result = MailChannel(in, sent);
    }
    if (o.WebDelivery() != TWebDelivery::None) {
      // The web channel repacks only when its list differs from mail's: with no mail channel, or
      // when mail dropped the log copy because the report went in the body. Otherwise it reuses
      // mail's archive.
      if (o.MailDelivery() == TMailDelivery::None || o.AppendReportToBody()) sent = Pack(in, false, webPageWritten);
      // WebChannel is evaluated first, so web is tried even after mail failed; the result stays
      // true only if both channels succeed.
      result = WebChannel(in, sent) && result;
    }
    if (!result && o.HandlingOptions().Contains(THandlingOption::ClipboardOnDeliveryFailure))
      user_.CopyToClipboard(in.TextToSend);
    if (o.DeliveryOptions().Contains(TDeliveryOption::ShowResultMessage) && !channels_.ToldUserBugClosed())
      user_.ShowResult(o.GetText(0), o.GetText(result ? 144 : 145), !result);
    // AfterFailure runs before Cleanup, while the archive still exists in the work folder.
    if (!result) AfterFailure(in, files.Archive);
  } catch (...) {
    // On an exception the progress is closed and the temporary files removed before it is
    // rethrown.
    progress_.Close();
    Cleanup(in, files);
    throw;
  }
  progress_.Close();
  Cleanup(in, files);
  return result;
}

void TDeliverySequence::WriteTempFiles(const TDeliveryInputs& in, TTempFiles& files, bool& webPageWritten) {
  const TVaviroModuleOptions& o = *in.Options;
  // The log copy: the text to send, ending in three line breaks.
  files.LogCopy = in.WorkFolder + FilePart(o.LogFileName());
  std::string text = in.TextToSend;
  // A text that already ends with the break is not given a second one.
  if (!EndsWith(text, ReportBreak)) text += ReportBreak;
  WriteText(files.LogCopy, text);
  if (!in.LastWebPage.empty() && o.DeliveryOptions().Contains(TDeliveryOption::AttachLastWebPage)) {
    files.WebPage = in.WorkFolder + "LastHTMLPage.html";
    WriteText(files.WebPage, in.LastWebPage);
    webPageWritten = true;
  }
  // The dump travels as "crash.dmp" whatever its name beside the log.
  if (!in.MinidumpFile.empty()) {
    const int dump = OpenRegularFileAt(AT_FDCWD, in.MinidumpFile, MinidumpAttachmentCap);
    // The work folder is opened only when the dump opened as a regular file within the cap.
    const int folder = dump >= 0 ? ::open(in.WorkFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::unlinkat(folder, MinidumpAttachmentName, 0);
    if (folder >= 0 && CopyToNewFileAt(dump, folder, MinidumpAttachmentName, MinidumpAttachmentCap))
      files.Minidump = in.WorkFolder + MinidumpAttachmentName;
    if (folder >= 0) ::close(folder);
    if (dump >= 0) ::close(dump);
  }
  if (o.DeliveryOptions().Contains(TDeliveryOption::AttachXmlCopy)) {
    // The XML path is recorded whether or not a writer exists, so Cleanup unlinks it either way.
    files.XmlCopy = ChangeFileExt(files.LogCopy, ".xml");
    if (in.WriteXmlCopy) {
      try {
        in.WriteXmlCopy(in.WorkFolder);
      } catch (...) {
        // The report still goes without its XML copy.
      }
    }
  }
}

std::vector<TSentFile> TDeliverySequence::Pack(const TDeliveryInputs& in, bool forMail, bool webPageWritten) {
  TAttachmentRequest request;
  request.forMail = forMail;
  request.screenshotChosen = in.ScreenshotChosen;
  request.lastWebPageExists = webPageWritten;
  // This flag comes from the input, not from the copy's success; a copy that failed is dropped by
  // the existence check while packing.
  request.minidumpExists = !in.MinidumpFile.empty();
  request.tempFolder = in.WorkFolder;
  TLines list = BuildAttachmentList(*in.Options, request);
  PackAttachments(list, RecordOf(in), *in.Options, in.WorkFolder);
  return SentFiles(list, in);
}

bool TDeliverySequence::MailChannel(const TDeliveryInputs& in, const std::vector<TSentFile>& files) {
  TVaviroExceptionRecord& record = RecordOf(in);
  // A false answer from the before-event skips mail, and the channel counts as failed.
  if (!RaiseActionEvent(record, acBeforeMail)) return false;
  bool sent = false;
  for (;;) {
    sent = MailAttempt(in, files);
    // After each failed attempt the error event decides: true retries with a fresh attempt, false
    // gives up.
    if (sent || !RaiseErrorEvent(record, acAfterMail)) break;
  }
  // The after-event is raised whether or not the mail was sent.
  RaiseActionEvent(record, acAfterMail);
  return sent;
}

bool TDeliverySequence::MailAttempt(const TDeliveryInputs& in, const std::vector<TSentFile>& files) {
  const TVaviroModuleOptions& o = *in.Options;
  TMailJob job = MailJobOf(o);
  job.Limits.Until = deadline_;
  // The report follows the configured body after the three line breaks.
  if (o.AppendReportToBody()) job.Body += ReportBreak + in.TextToSend;
  job.ReportText = in.FullReportText;
  job.Files = files;
  try {
    // The mail program sends without a progress window; progress is requested only for SMTP.
    if (job.Kind == TMailDelivery::MailClient) return SendThroughMailProgram(channels_, job, o.MailBody());
    progress_.Request(o, !in.Background, in.Interactive, in.DialogUnavailable);
    const bool sent = channels_.SendSmtp(job, progress_);
    progress_.Close();
    return sent;
  } catch (...) {
    progress_.Close();
    WarnFromException(job.Kind == TMailDelivery::MailClient ? TDidaziZezErrorCode::eeEmailMAPIError
                                                            : TDidaziZezErrorCode::eeEmailSMTPError,
                      "Send");
    return false;
  }
}

bool TDeliverySequence::WebChannel(const TDeliveryInputs& in, const std::vector<TSentFile>& files) {
  TVaviroExceptionRecord& record = RecordOf(in);
  const TVaviroModuleOptions& o = *in.Options;
  if (!RaiseActionEvent(record, acBeforeWeb)) return false;
  bool sent = false;
  for (;;) {
    // The job is rebuilt on every attempt, so a retry starts from the options again with the same
    // deadline.
    TWebJob job = WebJobOf(o);
    job.Limits.Until = deadline_;
    job.Version = in.ProgramVersion;
    job.ClassName = in.FailureClass;
    job.Message = in.FailureMessage;
    job.Identifier = in.FailureId;
    job.Files = files;
    job.ReportText = in.TextToSend;
    // The record may be null, as for a queued report.
    job.Record = in.Record;
    progress_.Request(o, !in.Background, in.Interactive, in.DialogUnavailable);
    try {
      sent = channels_.SendWeb(job, progress_);
    } catch (...) {
      WarnFromException(TDidaziZezErrorCode::eeWebHTTPError, "Send");
      sent = false;
    }
    progress_.Close();
    if (sent || !RaiseErrorEvent(record, acAfterWeb)) break;
  }
  RaiseActionEvent(record, acAfterWeb);
  return sent;
}

// The report did not get through: its archive is kept beside the log when asked, and a
// copy waits in the queue for the next start.
void TDeliverySequence::AfterFailure(const TDeliveryInputs& in, const std::string& archive) {
  const TVaviroModuleOptions& o = *in.Options;
  // The name comes from the archive path, so the queued and the kept copy share one name.
  const std::string name = AttachmentDisplayName(archive, o, in.ComputerName, in.FailureTime);
  // Queueing comes first because KeepArchive moves the archive out of the work folder.
  if (o.QueueFailedReports() && !in.LogPath.empty())
    TOfflineQueue(TOfflineQueue::FolderFor(in.LogPath)).Add(archive, name, in.TextToSend, in.FullReportText);
  if (o.HandlingOptions().Contains(THandlingOption::KeepArchiveOnDeliveryFailure) && !in.LogPath.empty() &&
      ::access(archive.c_str(), F_OK) == 0)
    KeepArchive(archive, FolderOf(in.LogPath), name);
}

void TDeliverySequence::Cleanup(const TDeliveryInputs& in, const TTempFiles& files) {
  // Cleanup unlinks whatever paths were recorded. An archive already moved by KeepArchive is
  // simply no longer there to unlink.
  for (const std::string* path : {&files.Archive, &files.XmlCopy, &files.Minidump, &files.LogCopy})
    if (!path->empty()) ::unlink(path->c_str());
  // When running as CGI, the last web page is left in place.
  if (!files.WebPage.empty() && !in.RunsAsCgi) ::unlink(files.WebPage.c_str());
}

}  // namespace dz
