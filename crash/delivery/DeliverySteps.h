#pragma once
// The report steps with delivery: after the dialog and the log, the report is sent by the
// channels the options choose, in the foreground or by a thread of its own.
#include <memory>

#include "delivery/DeliveryChannels.h"
#include "delivery/DeliverySequence.h"
#include "transport/ProgressDisplay.h"
#include "output/ReportSteps.h"

namespace dz {

class TDeliverySteps : public TReportSteps, private IDeliveryUser {
 public:
  // The channels and the progress display of this build unless others are given.
  explicit TDeliverySteps(std::shared_ptr<IDeliveryChannels> channels = nullptr,
                          std::shared_ptr<IProgressDisplay> display = nullptr);

  bool Deliver(TVaviroExceptionRecord& record, bool background) override;

 private:
  TDeliveryInputs InputsFor(TVaviroExceptionRecord& record, bool background);
  bool Send(const TDeliveryInputs& inputs);
  void ShowResult(const std::string& caption, const std::string& text, bool error) override;
  void CopyToClipboard(const std::string& text) override;

  std::shared_ptr<IDeliveryChannels> channels_;
  std::shared_ptr<IProgressDisplay> display_;
  const TVaviroModuleOptions* options_ = nullptr;  // of the delivery in hand
  bool programGoesOn_ = true;                      // its failure was no fatal signal
};

}  // namespace dz
