#pragma once
// The floor of the order-by-order correction: the same statements the program sends
// (the period's orders, then per order one prepared component query, one key-only
// UPDATE per row in a transaction of the order, and the re-read), run straight on the
// Firebird client API in a loop, with no datasets, views or text conversion.
#include <string>

struct TFloorRun {
  int orders = 0;
  int rows = 0;
};

// `database` is host:path; the texts are Windows-1252 and the dates month/day/year.
TFloorRun RunCorrectionFloor(const std::string& database, const std::string& materia, const std::string& de,
                             const std::string& ate, const std::string& lote, const std::string& fornecedor);
