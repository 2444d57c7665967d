#pragma once
// Reading the rows an operation is about to write, with their values before, for the
// undo journal.
#include <string>
#include <vector>

#include "JournalRecords.h"

class TClientDataSet;
class TSQLConnection;
struct TUpdateError;

// The current COMPEDID row's key and its LOTE and FORNECEDOR as fetched.
TJournalRow LinhaDoComponente(TClientDataSet& compedid);

// Takes the row's LOTE and FORNECEDOR after the edit as the values written; true
// when they differ from those before (a row left as it was is never written back).
bool ComponenteMuda(TClientDataSet& compedid, TJournalRow& linha);

// The key of a row the server refused during a write-back.
TRowKey ChaveRecusada(const TUpdateError& erro);

// The orders the re-dating statements select with `condicao` (their where clause),
// read and locked in the connection's started transaction, with DATAPEDIDO and
// DATA_CONF_ENTREGA as they are and as the statements leave them: DATAPEDIDO becomes
// `novaData` (month/day/year text, read by the server as the statement reads it) and,
// when `salvaData`, DATA_CONF_ENTREGA takes the previous DATAPEDIDO.
std::vector<TJournalRow> PedidosARedatar(TSQLConnection& conexao, const std::string& condicao,
                                         const std::string& novaData, bool salvaData);
