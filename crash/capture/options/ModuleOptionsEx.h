#pragma once
// Options of the modules in the modules list and of the engine's working options:
// switching capture or the freeze watch on the current options (those of the module
// that contains the crash reporter) takes effect at once, and changes are published
// to the other modules of the process.
#include <functional>

#include "capture/options/ModuleOptions.h"

namespace dz {

class TVaviroModuleOptionsEx : public TVaviroModuleOptions {
 public:
  using TVaviroModuleOptions::TVaviroModuleOptions;

  void SetCaptureEnabled(const bool& value) override;
  void SetFreezeWatch(const bool& value) override;
  void Changed() override;
  void Reload() override;

  // Installed by the freeze watch: called with true to run it, false to stop it.
  static void SetFreezeWatchControl(std::function<void(bool)> control);
  // Installed by the engine: called with the capture switch whenever it is set.
  static void SetCaptureControl(std::function<void(bool)> control);
  // Installed by the engine: called with the failing thread's wait limit when the
  // current options change.
  static void SetWaitLimitControl(std::function<void(int)> control);
  // Installed by the shared options block: publish and read back.
  static void SetSharedBlock(std::function<void(const TVaviroModuleOptionsEx&)> publish,
                             std::function<void(TVaviroModuleOptionsEx&)> reload);

 private:
  void UpdateFreezeWatch();
  bool Switches() const;
};

// The engine's working options (the options a failure is processed with); null
// before the engine has started.
TVaviroModuleOptionsEx* WorkingOptions();
void SetWorkingOptions(TVaviroModuleOptionsEx* options);

// Raised when a precondition of the crash reporter's interface does not hold.
class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The modules list answers which options belong to a module.
using TModuleOptionsLookup = std::function<TVaviroModuleOptions*(TModuleHandle)>;
void SetModuleOptionsLookup(TModuleOptionsLookup lookup);

// The options of the module that contains the crash reporter. Fails an assertion
// before the crash reporter has started or when that module has no entry.
TVaviroModuleOptions& CurrentDidaziZezOptions();

}  // namespace dz
