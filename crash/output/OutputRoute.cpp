/*
 * Picks the output for a failure. The web page is chosen for WebPage, and for Auto in a web
 * application; otherwise a console program gets the console and any other program gets the dialog.
 * A route value outside the enumeration falls back to the dialog.
 */
#include "output/OutputRoute.h"

#include "output/ProgramKind.h"

namespace dz {

TFailureOutput ChooseOutput(TDisplayRoute route, bool webApplication, bool consoleProgram) {
  switch (route) {
    case TDisplayRoute::Auto:
      if (webApplication) return TFailureOutput::Web;
      return consoleProgram ? TFailureOutput::Console : TFailureOutput::Dialog;
    case TDisplayRoute::LocalOnly: return consoleProgram ? TFailureOutput::Console : TFailureOutput::Dialog;
    case TDisplayRoute::WebPage: return TFailureOutput::Web;
  }
  return TFailureOutput::Dialog;  // any other value
}

TFailureOutput ChooseOutput(TDisplayRoute route) { return ChooseOutput(route, IsWebApplication(), IsConsoleProgram()); }

}  // namespace dz
