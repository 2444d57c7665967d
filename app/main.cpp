// corrigelotes: corrects batch and supplier of closed orders, or moves them to a new date.
#include <QScreen>
#include <clocale>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DataSQL.h"

#include "Globals.h"
#include "Display.h"
#include "TApplication.h"
#include "UDM.h"
#include "Form1Window.h"
#include "JournalPath.h"
#include "UndoJournal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (IsCommandLine(args)) {
    std::setlocale(LC_ALL, "");
    return RunCommandLine(args, std::cout, std::cerr);
  }

  if (auto noDisplay = NoDisplayReason(std::getenv)) {
    std::cerr << *noDisplay << "\n";
    return NoDisplayExitCode;
  }
  std::optional<TDisplayGuard> displayGuard(std::in_place);  // until the display is open
  TApplication Application(argc, argv);  // also takes the workstation's locale
  displayGuard.reset();
  FormatSettings = TFormatSettings::FromLocale();

  // The data module is created after the window but must outlive its grids.
  std::unique_ptr<TDM> dm;

  TForm1Window Form1;  // its creation reads IPServidor from TORVANIS.INI
  // Every run of an operation is journalled beside TORVANIS.INI (opened at the first run).
  TUndoJournal diario(CaminhoDoDiario(PastaExe));
  Diario = &diario;
  Form1.move(Form1.screen()->availableGeometry().center() - Form1.rect().center());
  Form1.show();

  dm = std::make_unique<TDM>();  // composes the database string from IPServidor
  DM = dm.get();
  dm->DataModuleCreate(IPServidor);
  Form1.BindData(*dm);

  const int resultado = Application.exec();
  DM = nullptr;
  Diario = nullptr;
  return resultado;
}
