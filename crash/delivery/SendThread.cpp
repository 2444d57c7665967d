/*
 * Runs a background delivery on a detached thread that owns its job: it sends under the processing
 * lock, then does the crash-burst check, the clean-up and, if exit was requested, the program's
 * close.
 */
#include "delivery/SendThread.h"

#include <sys/resource.h>

#include <mutex>
#include <thread>

#include "capture/engine/Engine.h"
#include "capture/engine/Warnings.h"
#include "capture/stack/ThreadsList.h"

namespace dz {

void TSendThread::Execute(TBackgroundDelivery& job) {
  TEngineState& engine = Engine();
  std::lock_guard<std::recursive_mutex> guard(engine.ProcessingLock);
  try {
    if (job.Send) job.Send(job.Inputs);
  } catch (...) {
    InternalError("Send");
  }
  // Reached even when sending throws, since that exception is caught above.
  CheckCrashBurst(*job.Options);
  if (job.Finished) job.Finished();
  if (engine.ExitRequested) CloseProgram(job.Options->ExitButtonAction() == TExitAction::Restart);
}

void TSendThread::Start(std::unique_ptr<TBackgroundDelivery> job) {
  std::thread([job = std::move(job)]() mutable {
    MarkReporterThread();
    setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), -20);  // highest the system grants
    Execute(*job);
  }).detach();
}

}  // namespace dz
