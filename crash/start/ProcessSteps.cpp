/*
 * Implements each failure step by forwarding it to one of three members: builder_ for report text,
 * duplicates, storage and minidumps, presenter_ for dialogs, console, web page, screenshot and
 * clipboard, and deliverer_ for sending. The three share state: presenter_ is built over
 * builder_'s texts and deliverer_ gets references to both, so what the presenter shows or copies
 * is whatever the builder holds at the moment of the call. No step checks the order of calls.
 */
#include "start/ProcessSteps.h"

namespace dz {

// builder_ and presenter_ are set up by their declarations and deliverer_ takes references to
// both, so builder_ and presenter_ must stay declared before deliverer_ in the class. Null
// channels or display are passed on unchanged.
TProcessSteps::TProcessSteps(std::shared_ptr<IDeliveryChannels> channels, std::shared_ptr<IProgressDisplay> display)
    : deliverer_(builder_, presenter_, std::move(channels), std::move(display)) {}

std::string TProcessSteps::BuildReport(const TVaviroExceptionRecord& record, const std::string& id) {
  return builder_.BuildReport(record, id);
}

void TProcessSteps::AddCustomInformation(TVaviroExceptionRecord& record, const TLines& lines) {
  builder_.AddCustomInformation(record, lines);
}

void TProcessSteps::AddRequest(TVaviroExceptionRecord& record) { builder_.AddRequest(record); }

int TProcessSteps::BuildProgress() const { return builder_.BuildProgress(); }

bool TProcessSteps::CheckDuplicate(TVaviroExceptionRecord& record, bool count) {
  return builder_.CheckDuplicate(record, count);
}

void TProcessSteps::ExportEnvironment(const TVaviroExceptionRecord& record) { builder_.ExportEnvironment(record); }

TDialogAnswer TProcessSteps::ShowDialog(TVaviroExceptionRecord& record, TDialogKind kind) {
  return presenter_.ShowDialog(record, kind);
}

// Into the report's own folder, from where the delivery attaches it.
void TProcessSteps::SaveScreenshot(TVaviroExceptionRecord&) {
  // With an empty work folder nothing is saved. The file name is appended with no separator added,
  // so a non-empty WorkFolder must already end in one.
  if (!builder_.WorkFolder().empty()) presenter_.SaveScreenshot(builder_.WorkFolder() + "Screenshot.png");
}

void TProcessSteps::CopyToClipboard(TVaviroExceptionRecord&) {
  // The text is the builder's FullReportText as it stands at the call, not something taken from
  // the record.
  presenter_.CopyToClipboard(builder_.Texts().FullReportText);
}

TFailureOutput TProcessSteps::ChooseOutput(TDisplayRoute route) { return presenter_.ChooseOutput(route); }

bool TProcessSteps::IsWebApplication() { return presenter_.IsWebApplication(); }

void TProcessSteps::WriteConsole(const TVaviroExceptionRecord& record) { presenter_.WriteConsole(record); }

bool TProcessSteps::ShowWebError(TVaviroExceptionRecord& record, const std::string& text) {
  return presenter_.ShowWebError(record, text);
}

void TProcessSteps::ResetLogOnNewVersion(const TVaviroExceptionRecord& record) {
  builder_.ResetLogOnNewVersion(record);
}

void TProcessSteps::StoreReport(TVaviroExceptionRecord& record, bool duplicate, bool save) {
  builder_.StoreReport(record, duplicate, save);
}

std::string TProcessSteps::WriteMinidump(TVaviroExceptionRecord& record) { return builder_.WriteMinidump(record); }

bool TProcessSteps::Deliver(TVaviroExceptionRecord& record, bool background) {
  return deliverer_.Deliver(record, background);
}

}  // namespace dz
