/*
 * Builds the inputs of one delivery from the failure's record and the report builder's texts, then
 * runs a delivery sequence with the channels and a progress window over the display. In the
 * foreground it sends at once and removes the work folder when Send returns. In the background it
 * copies the options, the failure and the record into a job, takes the work folder from the
 * builder and hands the job to the send thread, which removes that folder when it ends. As the
 * sequence's user it passes notices and clipboard text to the presenter, with the options and
 * fatal-signal flag the last Send recorded.
 */
#include "delivery/ReportDeliverer.h"

#include <cstdlib>
#include <ctime>

#include "capture/engine/Events.h"
#include "delivery/HelperProgress.h"
#include "delivery/SendThread.h"
#include "platform/Folders.h"
#include "platform/SystemProbes.h"
#include "output/DialogClient.h"
#include "output/LastHtmlPage.h"
#include "log/LogStep.h"
#include "output/ProgramKind.h"

namespace dz {

// Missing channels or display fall back to the system channels and the helper progress display;
// only with the system channels is Tell routed through ShowResult, which uses the options the
// latest Send stored.
TReportDeliverer::TReportDeliverer(TLiveReportBuilder& builder, TFailurePresenter& presenter,
                                   std::shared_ptr<IDeliveryChannels> channels, std::shared_ptr<IProgressDisplay> display)
    : builder_(builder),
      presenter_(presenter),
      channels_(channels ? std::move(channels) : std::make_shared<TSystemChannels>()),
      display_(display ? std::move(display) : std::make_shared<THelperProgressDisplay>()) {
  // A tracker's closed report is told to the user in a notice of its own.
  if (auto* system = dynamic_cast<TSystemChannels*>(channels_.get()))
    system->Tell = [this](const std::string& caption, const std::string& text) { ShowResult(caption, text, false); };
}

TDeliveryInputs TReportDeliverer::InputsFor(TVaviroExceptionRecord& record, bool background) {
  const TVaviroModuleOptions& o = OptionsOf(record);
  TDeliveryInputs in;
  in.Options = &o;
  in.Record = &record;
  in.TextToSend = builder_.Texts().ReportToSend;
  in.FullReportText = builder_.Texts().FullReportText;
  in.WorkFolder = builder_.WorkFolder();
  in.LogPath = LogPathOf(o);
  in.ScreenshotChosen = true;  // the file is there only when the user kept it chosen
  in.Interactive = NoVisibleDisplayReason().empty();
  in.DialogUnavailable = presenter_.DialogUnavailable();
  in.RunsAsCgi = IsCgiProgram();
  if (in.RunsAsCgi) in.LastWebPage = LastHtmlPage();  // what the program answered before it failed
  in.Background = background;
  in.ComputerName = probes::HostName();
  in.FailureTime = std::time(nullptr);
  in.ProgramVersion = builder_.ProgramVersion();
  if (record.FailureObject) in.FailureClass = record.FailureObject->className;
  // A custom failure message, when set, wins; otherwise the failure object's message, and empty
  // when there is neither.
  in.FailureMessage = CustomFailureMessage().empty() && record.FailureObject ? record.FailureObject->message
                                                                            : CustomFailureMessage();
  in.FailureId = FailureOf(record).Id;
  in.MinidumpFile = FailureOf(record).MinidumpFile;
  // Captures the caller's record by reference, so the background path below replaces it with one
  // bound to the job's copy.
  in.WriteXmlCopy = [this, &record](const std::string& folder) { builder_.WriteXmlCopy(record, folder); };
  return in;
}

bool TReportDeliverer::Send(const TDeliveryInputs& inputs) {
  options_ = inputs.Options;
  // Only a record carrying a system record marks the program as not going on; inputs without a
  // record count as going on.
  programGoesOn_ = !inputs.Record || !inputs.Record->SystemRecord;
  TSendProgress progress(display_.get());
  TDeliverySequence sequence(*channels_, progress, *this);
  return sequence.Run(inputs);
}

bool TReportDeliverer::Deliver(TVaviroExceptionRecord& record, bool background) {
  if (builder_.WorkFolder().empty()) return false;  // nowhere private to write the report's files
  TDeliveryInputs inputs = InputsFor(record, background);
  if (!background) {
    // The guard's destructor removes the work folder whether Send returns or throws.
    struct Remove {
      TLiveReportBuilder& builder;
      ~Remove() { builder.RemoveWorkFolder(); }
    } remove{builder_};
    return Send(inputs);
  }
  // The thread gets copies: the failure's own record, options and texts end with its
  // handling, and the next failure gets a work folder of its own.
  auto job = std::make_unique<TBackgroundDelivery>();
  job->Options = std::make_unique<TVaviroModuleOptions>(inputs.Options->OwnerModuleName());
  job->Options->Assign(inputs.Options);
  if (record.FailureObject) job->Failure = *record.FailureObject;
  job->Record = record;
  // The copied record points only at the job's own failure and options; its stack, context and
  // system record pointers are set to null.
  job->Record.FailureObject = &job->Failure;
  job->Record.Options = job->Options.get();
  job->Record.Stack = nullptr;
  job->Record.Context = nullptr;
  job->Record.SystemRecord = nullptr;
  job->Inputs = inputs;
  job->Inputs.Options = job->Options.get();
  job->Inputs.Record = &job->Record;
  job->Inputs.WriteXmlCopy = [this, copy = &job->Record](const std::string& folder) { builder_.WriteXmlCopy(*copy, folder); };
  // The builder gives up the folder here; the job's Finished removes it once the thread is done.
  const std::string folder = builder_.ReleaseWorkFolder();
  job->Send = [this](const TDeliveryInputs& in) { return Send(in); };
  job->Finished = [folder] { RemoveFolderTree(folder); };
  TSendThread::Start(std::move(job));
  // True only means the job was handed to the thread, not that anything was sent.
  return true;
}

void TReportDeliverer::ShowResult(const std::string& caption, const std::string& text, bool error) {
  presenter_.ShowNotice(*options_, caption, text, error, programGoesOn_);
}

void TReportDeliverer::CopyToClipboard(const std::string& text) { presenter_.CopyToClipboard(text); }

}  // namespace dz
