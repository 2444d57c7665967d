#pragma once
// The delivery of the report in hand: after the dialog and the log, the report is sent by
// the channels the options choose, in the foreground or by a thread of its own.
#include <memory>

#include "delivery/DeliveryChannels.h"
#include "delivery/DeliverySequence.h"
#include "output/FailurePresenter.h"
#include "output/LiveReportBuilder.h"
#include "transport/ProgressDisplay.h"

namespace dz {

class TReportDeliverer : private IDeliveryUser {
 public:
  // Sends what `builder` built and tells the results through `presenter`; the channels
  // and the progress display of this build unless others are given.
  TReportDeliverer(TLiveReportBuilder& builder, TFailurePresenter& presenter,
                   std::shared_ptr<IDeliveryChannels> channels = nullptr,
                   std::shared_ptr<IProgressDisplay> display = nullptr);

  // With `background`, a thread of its own sends (and then runs the crash-burst check and
  // the exit action) while the program goes on.
  bool Deliver(TVaviroExceptionRecord& record, bool background);

 private:
  TDeliveryInputs InputsFor(TVaviroExceptionRecord& record, bool background);
  bool Send(const TDeliveryInputs& inputs);
  void ShowResult(const std::string& caption, const std::string& text, bool error) override;
  void CopyToClipboard(const std::string& text) override;

  TLiveReportBuilder& builder_;
  TFailurePresenter& presenter_;
  std::shared_ptr<IDeliveryChannels> channels_;
  std::shared_ptr<IProgressDisplay> display_;
  const TVaviroModuleOptions* options_ = nullptr;  // of the delivery in hand
  bool programGoesOn_ = true;                      // its failure was no fatal signal
};

}  // namespace dz
