// correction_bench: times the batch correction of the window over a period of orders
// and, in the same run, the single set-based UPDATE that writes the same rows, as the
// floor. Prints orders per second of both and their ratio.
#include <chrono>
#include <cstdio>
#include <string>

#include "DataSQL.h"
#include "PlainForm1View.h"
#include "UDM.h"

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
    dm.SQLConnection1.Params.SetValue("Database", database);
    TPlainForm1View view;
    view.SetText(TControl::Edit1, materia);
    view.SetText(TControl::DataI, de);
    view.SetText(TControl::DataF, ate);
    const std::string stamp = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000);
    view.SetText(TControl::NovoLote, "BENCH-A-" + stamp);
    NomeFornecedor = "Galena";
    dm.SQLConnection1.Open();  // both runs start connected

    auto start = std::chrono::steady_clock::now();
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

    std::printf("period %s - %s, raw material \"%s\": %d orders, %s; set-based UPDATE: %ld rows\n", de.c_str(),
                ate.c_str(), materia.c_str(), orders, rows.c_str(), setRows);
    std::printf("order by order: %8.3f s  %10.0f orders/s\n", perOrder, orders / perOrder);
    std::printf("set-based     : %8.3f s  %10.0f orders/s\n", setBased, orders / setBased);
    std::printf("ratio (order by order / set-based time): %.1f\n", perOrder / setBased);
    DM = nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "correction_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
