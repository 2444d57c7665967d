#pragma once
// Which output a failure gets when it is to be shown: the dialog, the console text or
// the web page, from the route its interception point set and the kind of program.
#include "capture/engine/Engine.h"

namespace dz {

TFailureOutput ChooseOutput(TDisplayRoute route, bool webApplication, bool consoleProgram);
// For this program.
TFailureOutput ChooseOutput(TDisplayRoute route);

}  // namespace dz
