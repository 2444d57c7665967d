#pragma once
// Sending again, at the program's next start, the reports whose delivery failed: in a
// thread of its own and after a pause, so the program's window is never held up; with the
// program's current delivery options, no window and no message. A report that gets through
// leaves the queue.
#include <functional>
#include <memory>

#include "capture/options/ModuleOptions.h"
#include "delivery/DeliveryChannels.h"
#include "delivery/OfflineQueue.h"

namespace dz {

// Delivers every queued report once, until `stop` says so; returns how many got through
// (and were removed).
int DeliverQueuedReports(const TVaviroModuleOptions& o, IDeliveryChannels& channels, TOfflineQueue& queue,
                         const std::function<bool()>& stop = {});

// Starts the thread when the queue beside the log has entries: after `delaySeconds` it
// copies the working options of that moment under the processing lock and delivers
// without it, so a failure meanwhile is processed at once. The program's exit waits for
// it at most QueueExitSeconds; once exit has begun no further report is sent.
void StartQueuedDelivery(std::shared_ptr<IDeliveryChannels> channels, int delaySeconds);

}  // namespace dz
