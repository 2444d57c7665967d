#include "capture/options/ModuleOptionsEx.h"

#include "capture/options/CrashReporterHost.h"

namespace dz {

namespace {
std::function<void(bool)>& FreezeControl() {
  static std::function<void(bool)> control;
  return control;
}
std::function<void(bool)>& CaptureControl() {
  static std::function<void(bool)> control;
  return control;
}
std::function<void(int)>& WaitLimitControl() {
  static std::function<void(int)> control;
  return control;
}
std::function<void(const TVaviroModuleOptionsEx&)>& Publish() {
  static std::function<void(const TVaviroModuleOptionsEx&)> publish;
  return publish;
}
std::function<void(TVaviroModuleOptionsEx&)>& ReadBack() {
  static std::function<void(TVaviroModuleOptionsEx&)> reload;
  return reload;
}
TModuleOptionsLookup& Lookup() {
  static TModuleOptionsLookup& lookup = *new TModuleOptionsLookup;  // never destroyed: failures may come during exit
  return lookup;
}
TVaviroModuleOptionsEx* working = nullptr;
}  // namespace

void TVaviroModuleOptionsEx::SetFreezeWatchControl(std::function<void(bool)> control) {
  FreezeControl() = std::move(control);
}

void TVaviroModuleOptionsEx::SetSharedBlock(std::function<void(const TVaviroModuleOptionsEx&)> publish,
                                            std::function<void(TVaviroModuleOptionsEx&)> reload) {
  Publish() = std::move(publish);
  ReadBack() = std::move(reload);
}

void TVaviroModuleOptionsEx::SetCaptureControl(std::function<void(bool)> control) {
  CaptureControl() = std::move(control);
}

// The switches act for the options of the module that contains the crash reporter:
// those are the current options a program changes. The engine's working copy, which
// each failure refills from the failing module, does not switch anything. (The owner
// is told by name: asking the modules list could create the entry whose options are
// being filled right now.)
bool TVaviroModuleOptionsEx::Switches() const {
  static const std::string reporterModule = ModuleFileName(CrashReporterModuleHandle());
  return !reporterModule.empty() && OwnerModuleName() == reporterModule;
}

void TVaviroModuleOptionsEx::UpdateFreezeWatch() {
  if (!Switches() || IsInsideIde() || !FreezeControl()) return;
  FreezeControl()(CaptureEnabled() && FreezeWatch());
}

void TVaviroModuleOptionsEx::SetCaptureEnabled(const bool& value) {
  TVaviroModuleOptions::SetCaptureEnabled(value);
  if (Switches() && CaptureControl()) CaptureControl()(value);
  UpdateFreezeWatch();
}

void TVaviroModuleOptionsEx::SetFreezeWatch(const bool& value) {
  TVaviroModuleOptions::SetFreezeWatch(value);
  UpdateFreezeWatch();
}

void TVaviroModuleOptionsEx::SetWaitLimitControl(std::function<void(int)> control) {
  WaitLimitControl() = std::move(control);
}

void TVaviroModuleOptionsEx::Changed() {
  // The dialog kind or the limits may have changed: the wait of the next failure follows.
  if (Switches() && WaitLimitControl()) WaitLimitControl()(FailingThreadWaitSeconds());
  if (!IsInsideIde() && Publish()) Publish()(*this);
}

void TVaviroModuleOptionsEx::Reload() {
  if (!IsInsideIde() && ReadBack()) ReadBack()(*this);
}

TVaviroModuleOptionsEx* WorkingOptions() { return working; }

void SetWorkingOptions(TVaviroModuleOptionsEx* options) { working = options; }

void SetModuleOptionsLookup(TModuleOptionsLookup lookup) { Lookup() = std::move(lookup); }

TVaviroModuleOptions& CurrentDidaziZezOptions() {
  const TModuleHandle self = CrashReporterModuleHandle();
  if (TVaviroModuleOptions* options = Lookup() ? Lookup()(self) : nullptr) return *options;
  throw EAssertionFailed("\r\nCannot use 'CurrentDidaziZezOptions' function in module \"" + ModuleFileName(self) +
                         "\" without activate DidaziZez.\r\nTo activate DidaziZez use the new IDE "
                         "\"Project/DidaziZez Options...\" menu.");
}

}  // namespace dz
