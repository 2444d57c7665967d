/*
 * Builds undo-journal rows for two kinds of correction: a COMPEDID row's LOTE and FORNECEDOR
 * before and after an edit, and the orders a re-dating statement will touch, with both dates
 * before and after. Keys come from dataset fields or, for a refused write-back, from the error's
 * key values.
 */
#include "JournalRows.h"

#include "TClientDataSet.h"
#include "TSQLDataSet.h"
#include "Win1252.h"

namespace {
TValue FieldValue(TClientDataSet& data, const char* name) {
  TField field = data.FieldByName(name);
  // A null field becomes an empty TValue, not an empty string, so null and blank compare as
  // different.
  if (field.IsNull()) return std::nullopt;
  return field.AsString();
}

TValue ValueOf(const FbValue& value, const FbColumn& column) {
  if (value.null) return std::nullopt;
  // Only text columns are converted from Windows-1252; others keep the server's text as it came.
  return IsTextType(column.type) ? Win1252ToUtf8(value.data) : value.data;
}
}  // namespace

TJournalRow LinhaDoComponente(TClientDataSet& compedid) {
  TJournalRow linha;
  linha.chave.estacao = compedid.FieldByName("ESTACAO").AsString();
  linha.chave.npedido = std::stoll(compedid.FieldByName("NPEDIDO").AsString());
  linha.chave.nformula = std::stoll(compedid.FieldByName("NFORMULA").AsString());
  linha.chave.componente = FieldValue(compedid, "COMPONENTE");
  linha.antes = {FieldValue(compedid, "LOTE"), FieldValue(compedid, "FORNECEDOR")};
  return linha;
}

bool ComponenteMuda(TClientDataSet& compedid, TJournalRow& linha) {
  linha.novo = {FieldValue(compedid, "LOTE"), FieldValue(compedid, "FORNECEDOR")};
  return linha.novo != linha.antes;
}

// The refused row's key values in the dataset's key order: ESTACAO, NPEDIDO,
// NFORMULA, COMPONENTE.
TRowKey ChaveRecusada(const TUpdateError& erro) {
  TRowKey chave;
  chave.estacao = Win1252ToUtf8(erro.key.at(0).data);
  chave.npedido = std::stoll(erro.key.at(1).data);
  chave.nformula = std::stoll(erro.key.at(2).data);
  if (!erro.key.at(3).null) chave.componente = Win1252ToUtf8(erro.key.at(3).data);
  return chave;
}

std::vector<TJournalRow> PedidosARedatar(TSQLConnection& conexao, const std::string& condicao,
                                         const std::string& novaData, bool salvaData) {
  TSQLDataSet consulta("SQLDS_Diario", conexao);
  // condicao is appended right after the alias, so it must begin with a blank. The fifth column
  // lets the server turn novaData into a date the way the update will.
  consulta.CommandText = "select P.ESTACAO, P.NPEDIDO, P.DATAPEDIDO, P.DATA_CONF_ENTREGA, cast('" + novaData +
                         "' as date) from PEDIDOS P" + condicao + " with lock";
  const TFetchedData dados = consulta.FetchAll();
  std::vector<TJournalRow> linhas;
  for (const auto& row : dados.rows) {
    TJournalRow linha;
    linha.chave.estacao = Win1252ToUtf8(row[0].data);
    linha.chave.npedido = std::stoll(row[1].data);
    linha.antes = {ValueOf(row[2], dados.columns[2]), ValueOf(row[3], dados.columns[3])};
    // Without salvaData DATA_CONF_ENTREGA stays as it was; with it, the old DATAPEDIDO moves
    // there.
    linha.novo = {ValueOf(row[4], dados.columns[4]), salvaData ? linha.antes[0] : linha.antes[1]};
    linhas.push_back(std::move(linha));
  }
  return linhas;
}
