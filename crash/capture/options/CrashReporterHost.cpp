/*
 * Tells whether this process is the development environment, by its executable's file name, and
 * adjusts the failure dialog's options when it is.
 */
#include "capture/options/CrashReporterHost.h"

#include <cctype>

#include "capture/options/ModuleOptions.h"

namespace dz {

bool IsInsideIde(const std::string& executablePath) {
  std::string name = FilePart(executablePath);
  // The name is upper-cased, so the match ignores letter case.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == IdeExecutableName;
}

bool IsInsideIde() {
  // Worked out once, on the first call, by a function-local static.
  static const bool inside = IsInsideIde(ExecutablePath());
  return inside;
}

void ApplyIdeBehaviour(TVaviroModuleOptions& options, bool insideIde) {
  if (!insideIde) return;
  // The options are copied, changed and set back, so the setter's notification runs once.
  TDialogOptions dialog = options.DialogOptions();
  options.SetDialogOptions(dialog.Exclude(TDialogOption::OwnColours));
  options.SetText(26, "The IDE has raised an exception.\r\n ");
  options.SetText(27, "Restart the IDE");
}

}  // namespace dz
