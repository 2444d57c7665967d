// journal_runner: runs one command of corrigelotes (an operation, --execucoes or
// --desfazer) against a given database and journal, as the program does with those of
// TORVANIS.INI. The journal tests start it and stop it midway. Dates are day/month/year.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DataSQL.h"
#include "UDM.h"
#include "UndoJournal.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: journal_runner BANCO DIARIO ARGUMENTOS-DO-CORRIGELOTES...\n");
    return 2;
  }
  const std::vector<std::string> args(argv + 3, argv + argc);
  try {
    const TCommandLine linha = ParseCommandLine(args);
    FormatSettings = {TFormatSettings::TDateOrder::DMY, '/'};
    TUndoJournal diario(argv[2]);
    TDM dm;
    DM = &dm;
    dm.DataModuleCreate("127.0.0.1");
    dm.SQLConnection1.Params.SetValue("Database", argv[1]);
    const int code = RunWithJournal(linha, diario, std::cout, std::cerr);
    DM = nullptr;
    return code;
  } catch (const std::exception& e) {
    std::cerr << "journal_runner: " << e.what() << "\n";
    return 2;
  }
}
