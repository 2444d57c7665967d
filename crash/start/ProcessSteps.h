#pragma once
// The failure steps of a process that carries the whole reporter: the engine hands each
// step to the report's builder, its presenter (dialog, console, web page) or its deliverer.
#include <memory>

#include "capture/engine/Engine.h"
#include "delivery/ReportDeliverer.h"
#include "output/FailurePresenter.h"
#include "output/LiveReportBuilder.h"

namespace dz {

// Every step runs on a reporter thread while the failing thread is stopped.
class TProcessSteps : public IFailureSteps {
 public:
  // The channels and the progress display of this build unless others are given.
  explicit TProcessSteps(std::shared_ptr<IDeliveryChannels> channels = nullptr,
                         std::shared_ptr<IProgressDisplay> display = nullptr);

  std::string BuildReport(const TVaviroExceptionRecord& record, const std::string& id) override;
  void AddCustomInformation(TVaviroExceptionRecord& record, const TLines& lines) override;
  void AddRequest(TVaviroExceptionRecord& record) override;
  int BuildProgress() const override;
  bool CheckDuplicate(TVaviroExceptionRecord& record, bool count) override;
  void ExportEnvironment(const TVaviroExceptionRecord& record) override;
  TDialogAnswer ShowDialog(TVaviroExceptionRecord& record, TDialogKind kind) override;
  void SaveScreenshot(TVaviroExceptionRecord& record) override;
  void CopyToClipboard(TVaviroExceptionRecord& record) override;
  TFailureOutput ChooseOutput(TDisplayRoute route) override;
  bool IsWebApplication() override;
  void WriteConsole(const TVaviroExceptionRecord& record) override;
  bool ShowWebError(TVaviroExceptionRecord& record, const std::string& text) override;
  void ResetLogOnNewVersion(const TVaviroExceptionRecord& record) override;
  void StoreReport(TVaviroExceptionRecord& record, bool duplicate, bool save) override;
  std::string WriteMinidump(TVaviroExceptionRecord& record) override;
  bool Deliver(TVaviroExceptionRecord& record, bool background) override;

 private:
  TLiveReportBuilder builder_;
  TFailurePresenter presenter_{builder_.Texts()};
  TReportDeliverer deliverer_;
};

}  // namespace dz
