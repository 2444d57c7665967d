#pragma once
// The sending of one report after its dialog and its log entry: the temporary files, the
// archive for each channel, the mail and web channels with their events (veto and retry),
// the clipboard and the result message when asked, the archive kept or queued when the
// report did not get through, and the clean-up, which runs whatever fails.
#include <ctime>
#include <functional>
#include <string>

#include "capture/engine/FailureTypes.h"
#include "capture/options/ModuleOptions.h"
#include "delivery/DeliveryChannels.h"
#include "delivery/OfflineQueue.h"
#include "transport/SendProgress.h"

namespace dz {

// Where the result and the clipboard text go: the dialog helper, or standard error.
class IDeliveryUser {
 public:
  virtual ~IDeliveryUser() = default;
  virtual void ShowResult(const std::string& caption, const std::string& text, bool error) = 0;
  virtual void CopyToClipboard(const std::string& text) = 0;
};

struct TDeliveryInputs {
  const TVaviroModuleOptions* Options = nullptr;
  TVaviroExceptionRecord* Record = nullptr;  // what the events are raised with
  std::string TextToSend;                    // the report, or the whole log with SendWholeLog
  std::string FullReportText;
  std::string WorkFolder;   // private to this report, with a trailing "/"
  std::string LogPath;      // the log file: kept archives and the queue go beside it
  std::string LastWebPage;  // the HTML page last written, empty when none
  std::string MinidumpFile; // the failure's dump beside the log, empty when none
  bool ScreenshotChosen = false;
  bool Interactive = true;  // a desktop program with a person at it (no console, no web server)
  bool DialogUnavailable = false;
  bool RunsAsCgi = false;
  bool Background = false;  // a background delivery shows its progress without holding the user
  std::string ComputerName;
  std::time_t FailureTime = 0;
  // What a bug tracker's report says: the program's version, the failure's class, message
  // and identifier.
  std::string ProgramVersion, FailureClass, FailureMessage, FailureId;
  // Writes the XML copy of the log copy into the work folder (with AttachXmlCopy).
  std::function<void(const std::string& workFolder)> WriteXmlCopy;
};

class TDeliverySequence {
 public:
  TDeliverySequence(IDeliveryChannels& channels, TSendProgress& progress, IDeliveryUser& user)
      : channels_(channels), progress_(progress), user_(user) {}

  // True when every chosen channel delivered the report.
  bool Run(const TDeliveryInputs& in);

 private:
  struct TTempFiles {
    std::string LogCopy, XmlCopy, WebPage, Minidump, Archive;
  };
  void WriteTempFiles(const TDeliveryInputs& in, TTempFiles& files, bool& webPageWritten);
  std::vector<TSentFile> Pack(const TDeliveryInputs& in, bool forMail, bool webPageWritten);
  bool MailChannel(const TDeliveryInputs& in, const std::vector<TSentFile>& files);
  bool WebChannel(const TDeliveryInputs& in, const std::vector<TSentFile>& files);
  bool MailAttempt(const TDeliveryInputs& in, const std::vector<TSentFile>& files);
  void AfterFailure(const TDeliveryInputs& in, const std::string& archive);
  static void Cleanup(const TDeliveryInputs& in, const TTempFiles& files);

  IDeliveryChannels& channels_;
  TSendProgress& progress_;
  IDeliveryUser& user_;
  TDeadline deadline_ = NoDeadline;  // of the whole delivery: every channel ends by it
};

}  // namespace dz
