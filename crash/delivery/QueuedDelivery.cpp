#include "delivery/QueuedDelivery.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "capture/engine/Engine.h"
#include "platform/ThreadStart.h"
#include "capture/engine/Warnings.h"
#include "capture/modules/ModulesList.h"
#include "platform/Folders.h"
#include "platform/Modules.h"
#include "capture/stack/ThreadsList.h"
#include "log/LogStep.h"

namespace dz {

namespace {
// How long the program's start waits for the queue's thread to run.
constexpr int ThreadStartWaitMs = 2000;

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

int DeliverQueuedReports(const TVaviroModuleOptions& o, IDeliveryChannels& channels, TOfflineQueue& queue,
                         const std::function<bool()>& stop) {
  if (o.MailDelivery() == TMailDelivery::None && o.WebDelivery() == TWebDelivery::None) return 0;
  int delivered = 0;
  for (const TQueuedReport& entry : queue.Entries()) {
    if (stop && stop()) break;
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

namespace {
// What the queued delivery and the program's exit share. Never destroyed: the delivery
// may still run while the program's static objects go.
struct TQueueRun {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;  // started and not yet done
  bool exiting = false;  // the program's exit has begun: no new exchange starts
  int exitWaitSeconds = 3;  // QueueExitSeconds, until the options are read
};

TQueueRun& QueueRun() {
  static TQueueRun& run = *new TQueueRun;
  return run;
}

bool Exiting() {
  TQueueRun& run = QueueRun();
  std::lock_guard<std::mutex> lock(run.mutex);
  return run.exiting;
}

void Finished() {
  TQueueRun& run = QueueRun();
  std::lock_guard<std::mutex> lock(run.mutex);
  run.running = false;
  run.changed.notify_all();
}

// At exit: waits a short bound for a delivery under way (its exchanges have deadlines of
// their own), then leaves it; a delivery not yet begun never begins.
void WaitAtExit() {
  TQueueRun& run = QueueRun();
  std::unique_lock<std::mutex> lock(run.mutex);
  run.exiting = true;
  run.changed.notify_all();
  run.changed.wait_for(lock, std::chrono::seconds(run.exitWaitSeconds), [&run] { return !run.running; });
}

// The options the delivery uses, copied under the processing lock (a failure would be
// processed with them); nothing when the engine stopped or the queue is not wanted.
std::unique_ptr<TVaviroModuleOptions> CopyOfOwnOptions() {
  TEngineState& engine = Engine();
  std::lock_guard<std::recursive_mutex> guard(engine.ProcessingLock);
  if (!engine.Started) return nullptr;
  // The queue its failures were put in: the options that name the program's log.
  const TVaviroModuleInfo* owner = ProgramReportingEntry();
  const TVaviroModuleOptions* o = owner && owner->ModuleOptions ? owner->ModuleOptions.get() : engine.Working.get();
  if (!o || !o->QueueFailedReports()) return nullptr;
  auto copy = std::make_unique<TVaviroModuleOptions>(o->OwnerModuleName());
  copy->Assign(o);
  return copy;
}

void RunQueuedDelivery(IDeliveryChannels& channels, int delaySeconds) {
  {
    TQueueRun& run = QueueRun();
    std::unique_lock<std::mutex> lock(run.mutex);
    if (run.changed.wait_for(lock, std::chrono::seconds(delaySeconds), [&run] { return run.exiting; })) return;
  }
  const std::unique_ptr<TVaviroModuleOptions> o = CopyOfOwnOptions();
  if (!o) return;
  {
    TQueueRun& run = QueueRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.exitWaitSeconds = std::max(0, o->QueueExitSeconds());
  }
  // Sent without the processing lock: a failure meanwhile, and the program's exit, do
  // not wait for the peers.
  try {
    TOfflineQueue queue(TOfflineQueue::FolderFor(LogPathOf(*o)));
    queue.SweepPartials();
    if (!queue.Entries().empty()) DeliverQueuedReports(*o, channels, queue, Exiting);
  } catch (...) {
    InternalError("Queue");
  }
}
}  // namespace

void StartQueuedDelivery(std::shared_ptr<IDeliveryChannels> channels, int delaySeconds) {
  {
    TQueueRun& run = QueueRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    if (run.running) return;
    run.running = true;
    run.exiting = false;
  }
  static const bool registered = std::atexit(WaitAtExit) == 0;
  (void)registered;
  StartDetachedThread(
      [channels = std::move(channels), delaySeconds] {
        MarkReporterThread();
        RunQueuedDelivery(*channels, delaySeconds);
        Finished();
      },
      ThreadStartWaitMs);
}

}  // namespace dz
