#include "delivery/QueuedDelivery.h"

#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "capture/engine/Engine.h"
#include "capture/engine/Warnings.h"
#include "capture/modules/ModulesList.h"
#include "platform/Folders.h"
#include "platform/Modules.h"
#include "capture/stack/ThreadsList.h"
#include "report/LogStep.h"

namespace dz {

namespace {
// A private folder of our own in the temporary folder, removed with all it holds.
class TPrivateFolder {
 public:
  TPrivateFolder() {
    std::string pattern = TemporaryFolder() + "didazizez-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;
  ~TPrivateFolder() { RemoveFolderTree(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The channels take files by path: they get a private copy of the queued archive, since a
// path into the queue could be swapped for another file before a channel opens it.
bool DeliverOne(const TVaviroModuleOptions& o, IDeliveryChannels& channels, const TOfflineQueue& queue,
                const TQueuedReport& entry) {
  std::vector<TSentFile> files;
  const TPrivateFolder copy;
  if (!entry.Archive.empty()) {
    const std::string archive = copy.Path() + "/BugReport.zip";
    if (copy.Path().empty() || !queue.CopyArchive(entry, archive)) return false;
    files.push_back({archive, entry.ArchiveName.empty() ? "BugReport.zip" : entry.ArchiveName});
  }
  TSendProgress quiet;  // no window: nobody asked for this delivery just now
  bool sent = true;
  if (o.MailDelivery() != TMailDelivery::None) {
    TMailJob job = MailJobOf(o);
    if (o.AppendReportToBody()) job.Body += "\r\n\r\n\r\n" + entry.TextToSend;
    job.ReportText = entry.FullText;
    job.Files = files;
    sent = job.Kind == TMailDelivery::MailClient ? SendThroughMailProgram(channels, job, o.MailBody())
                                                 : channels.SendSmtp(job, quiet);
  }
  if (o.WebDelivery() != TWebDelivery::None) {
    TWebJob job = WebJobOf(o);
    job.Files = files;
    job.ReportText = entry.TextToSend;
    sent = channels.SendWeb(job, quiet) && sent;
  }
  return sent;
}
}  // namespace

int DeliverQueuedReports(const TVaviroModuleOptions& o, IDeliveryChannels& channels, TOfflineQueue& queue) {
  if (o.MailDelivery() == TMailDelivery::None && o.WebDelivery() == TWebDelivery::None) return 0;
  int delivered = 0;
  for (const TQueuedReport& entry : queue.Entries()) {
    bool sent = false;
    try {
      ClearLastError();
      sent = DeliverOne(o, channels, queue, entry);
    } catch (...) {
      WarnFromException(TDidaziZezErrorCode::eeEmailSMTPError, "Send");
    }
    if (!sent) continue;
    queue.Remove(entry);
    ++delivered;
  }
  return delivered;
}

void StartQueuedDelivery(std::shared_ptr<IDeliveryChannels> channels, int delaySeconds) {
  std::thread([channels = std::move(channels), delaySeconds] {
    MarkReporterThread();
    std::this_thread::sleep_for(std::chrono::seconds(delaySeconds));
    TEngineState& engine = Engine();
    std::lock_guard<std::recursive_mutex> guard(engine.ProcessingLock);
    if (!engine.Started) return;
    // The program's own options as they are now (a failure would be processed with them).
    const TVaviroModuleInfo* main = ModulesList().ModuleEntry(ModuleHandleByName(ExecutablePath()));
    const TVaviroModuleOptions* o = main && main->ModuleOptions ? main->ModuleOptions.get() : engine.Working.get();
    if (!o || !o->QueueFailedReports()) return;
    try {
      TOfflineQueue queue(TOfflineQueue::FolderFor(LogPathOf(*o)));
      queue.SweepPartials();
      if (!queue.Entries().empty()) DeliverQueuedReports(*o, *channels, queue);
    } catch (...) {
      InternalError("Queue");
    }
  }).detach();
}

}  // namespace dz
