// correction_bench: times the batch correction of the window over a period of orders
// against two floors measured in the same run: the same per-order statements sent
// straight through the client API (the cost of the order-by-order design itself),
// and the single set-based UPDATE that writes the same rows. Prints orders per
// second of all three and the program's time against each floor.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "CorrectionFloor.h"
#include "DataSQL.h"
#include "PlainForm1View.h"
#include "UDM.h"
#include "UndoJournal.h"
#include "Win1252.h"

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: correction_bench DATABASE [--materia NAME] [--de DD/MM/YY] [--ate DD/MM/YY]\n"
               "  DATABASE  host:path of a database made by demodb (e.g. 100000 orders)\n");
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    Usage();
    return 2;
  }
  std::string database = argv[1], materia = "Vitamina C", de = "01/01/23", ate = "30/06/23";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--materia") materia = argv[i + 1];
    else if (flag == "--de") de = argv[i + 1];
    else if (flag == "--ate") ate = argv[i + 1];
    else {
      Usage();
      return 2;
    }
  }
  try {
    FormatSettings = {TFormatSettings::TDateOrder::DMY, '/'};
    TDM dm;
    DM = &dm;
    // The program journals every run for its undo; so does its timing here.
    TUndoJournal journal((std::filesystem::temp_directory_path() / ("correction_bench-" + std::to_string(getpid()) + ".journal")).string());
    Diario = &journal;
    dm.SQLConnection1.Params.SetValue("Database", database);
    TPlainForm1View view;
    view.SetText(TControl::Edit1, materia);
    view.SetText(TControl::DataI, de);
    view.SetText(TControl::DataF, ate);
    const std::string stamp = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
    view.SetText(TControl::NovoLote, "BENCH-A-" + stamp);
    NomeFornecedor = "Galena";
    dm.SQLConnection1.Open();  // every run starts connected
    // One read of the period first, so that no run pays for a cold page cache alone.
    dm.SQLConnection1.ExecuteDirect("update PEDIDOS set NPED = NPED where DATAPEDIDO between '" + DataSQL(de) +
                                    "' and '" + DataSQL(ate) + "' and 1 = 0");
    std::printf("period %s - %s, raw material \"%s\"\n", de.c_str(), ate.c_str(), materia.c_str());

    auto start = std::chrono::steady_clock::now();
    const TFloorRun floorRun = RunCorrectionFloor(database, Utf8ToWin1252Lossy(materia), DataSQL(de), DataSQL(ate),
                                                  "BENCH-C-" + stamp, "Fagron");
    const double floor = Seconds(start);
    std::printf("client API floor: %d orders, %d rows\n", floorRun.orders, floorRun.rows);

    start = std::chrono::steady_clock::now();
    view.logic.BitBtn1Click();
    const double perOrder = Seconds(start);
    const int orders = view.progressMax;
    const std::string rows = view.Text(TControl::Label11);

    start = std::chrono::steady_clock::now();
    const long setRows = dm.SQLConnection1.ExecuteDirect(
        "update COMPEDID c set LOTE = 'BENCH-B-" + stamp + "', FORNECEDOR = 'Fagron' where COMPONENTE = '" +
        QuotedSQL(materia) + "' and exists (select 1 from PEDIDOS p where p.ESTACAO = c.ESTACAO and "
        "p.NPEDIDO = c.NPEDIDO and p.DATAPEDIDO between '" + DataSQL(de) + "' and '" + DataSQL(ate) + "')");
    const double setBased = Seconds(start);

    std::printf("program: %d orders, %s; set-based UPDATE: %ld rows\n", orders, rows.c_str(), setRows);
    std::printf("order by order (program) : %8.3f s  %10.0f orders/s\n", perOrder, orders / perOrder);
    std::printf("order by order (API loop): %8.3f s  %10.0f orders/s\n", floor, orders / floor);
    std::printf("set-based UPDATE         : %8.3f s  %10.0f orders/s\n", setBased, orders / setBased);
    std::printf("ratio program / API loop : %.2f\n", perOrder / floor);
    std::printf("ratio program / set-based: %.1f\n", perOrder / setBased);
    DM = nullptr;
    Diario = nullptr;
    std::filesystem::remove(journal.Path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "correction_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
