#pragma once
// Delivery in the background: the program goes on while the report is sent. The thread
// owns copies of everything the delivery reads, holds the processing lock while it
// sends (so the next failure waits until it is done), then does the crash-burst check
// and the exit action the handling left to it.
#include <functional>
#include <memory>
#include <string>

#include "capture/engine/FailureTypes.h"
#include "capture/options/ModuleOptions.h"
#include "delivery/DeliverySequence.h"

namespace dz {

struct TBackgroundDelivery {
  std::unique_ptr<TVaviroModuleOptions> Options;  // a copy of the options the failure had
  TFailureObject Failure;                         // a copy of the failure, for the events
  TVaviroExceptionRecord Record;                  // points at the copies above
  TDeliveryInputs Inputs;                         // points at Options and Record
  // Sends: runs the sequence with the channels, progress window and user of the caller.
  std::function<bool(const TDeliveryInputs&)> Send;
  std::function<void()> Finished;  // after everything, with the lock still held (clean-up)
};

class TSendThread {
 public:
  // Starts the thread; it frees the job when it ends.
  static void Start(std::unique_ptr<TBackgroundDelivery> job);
  // The thread's work, also callable directly (tests).
  static void Execute(TBackgroundDelivery& job);
};

}  // namespace dz
