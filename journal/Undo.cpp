/*
 * Puts back the rows that a journaled run wrote. Desfazer finds the run and refuses it when
 * another live process is still running it or when it was made on another database. It then takes
 * the lines that no earlier undo settled. In one database transaction, each line's row is read
 * under lock, judged against the values the run left, and restored only while it still holds them.
 * The verdicts, with any later run that wrote a changed row, then go to the journal, and the run
 * is read again for the result.
 */
#include "Undo.h"

#include <algorithm>

#include "FbStatement.h"
#include "ProcessIdentity.h"
#include "TSQLConnection.h"
#include "UndoJournal.h"
#include "Win1252.h"

namespace {
// The statements that read a row (locking it, so it cannot change before it is
// written back) and write its two columns back, by key.
struct TUndoTable {
  const char* select;
  const char* update;
};
// A correction's key is ESTACAO, NPEDIDO, NFORMULA and COMPONENTE. "is not distinct from" lets a
// null COMPONENTE in the journal match a null in the row.
constexpr TUndoTable Compedid{
    "select LOTE, FORNECEDOR from COMPEDID where ESTACAO = ? and NPEDIDO = ? and NFORMULA = ? "
    "and COMPONENTE is not distinct from ? with lock",
    "update COMPEDID set LOTE = ?, FORNECEDOR = ? where ESTACAO = ? and NPEDIDO = ? and NFORMULA = ? "
    "and COMPONENTE is not distinct from ?"};
constexpr TUndoTable Pedidos{
    "select DATAPEDIDO, DATA_CONF_ENTREGA from PEDIDOS where ESTACAO = ? and NPEDIDO = ? with lock",
    "update PEDIDOS set DATAPEDIDO = ?, DATA_CONF_ENTREGA = ? where ESTACAO = ? and NPEDIDO = ?"};

// An empty value binds null. Text passes through Utf8ToWin1252Lossy on its way to the database.
FbValue Param(const TValue& value) {
  if (!value) return FbValue::Null();
  return FbValue::Of(Utf8ToWin1252Lossy(*value));
}

// Parameters follow the placeholders of the key: two for an order, four when the key has an
// NFORMULA, as a correction's does.
std::vector<FbValue> KeyParams(const TRowKey& chave) {
  std::vector<FbValue> params{Param(chave.estacao), FbValue::Of(std::to_string(chave.npedido))};
  if (chave.nformula) {
    params.push_back(FbValue::Of(std::to_string(*chave.nformula)));
    params.push_back(Param(chave.componente));
  }
  return params;
}

// Text columns go back through Win1252ToUtf8 so they compare equal with the journal's values.
// Other columns keep their data as read.
TValue ValueOf(const FbValue& value, const FbColumn& column) {
  if (value.null) return std::nullopt;
  return IsTextType(column.type) ? Win1252ToUtf8(value.data) : value.data;
}

// The row's two columns as they are now, or nothing when no row has the key.
std::optional<std::array<TValue, 2>> ReadRow(FbStatement& select, FbTransaction& tr, const TRowKey& chave) {
  select.Execute(tr, KeyParams(chave));
  std::vector<FbValue> row;
  if (!select.Fetch(row)) return std::nullopt;
  std::array<TValue, 2> values{ValueOf(row[0], select.Columns()[0]), ValueOf(row[1], select.Columns()[1])};
  // Any further rows with the same key are read and dropped; only the first one's values count.
  while (select.Fetch(row)) {
  }
  return values;
}

void Restore(FbStatement& update, FbTransaction& tr, const TJournalRow& linha) {
  std::vector<FbValue> params{Param(linha.antes[0]), Param(linha.antes[1])};
  for (FbValue& key : KeyParams(linha.chave)) params.push_back(std::move(key));
  update.Execute(tr, params);
}

// Example for a correction with antes {L1, F1} and novo {L-CLI, Fagron}: a row holding {L1, F1}
// needs nothing, and one holding {L-CLI, Fagron} is restored. A row holding anything else, or
// gone, was changed since and is left alone.
TUndoMark Verdict(TOperacao operacao, const TJournalRow& linha, const std::optional<std::array<TValue, 2>>& atual) {
  if (!atual) return TUndoMark::AlteradaDepois;
  if (*atual == linha.antes) return TUndoMark::NadaARestaurar;
  const auto gravados = EstadosGravados(operacao, linha);
  if (std::find(gravados.begin(), gravados.end(), *atual) != gravados.end()) return TUndoMark::Restaurada;
  return TUndoMark::AlteradaDepois;
}

bool Settled(const TJournalRow& linha) {
  return linha.desfazer == TUndoMark::Restaurada || linha.desfazer == TUndoMark::NadaARestaurar;
}

void CheckRunnable(const TRun& run, TSQLConnection& connection) {
  // Only the process text up to its first space goes into the message.
  if (run.resultado == EmAndamento && run.processo != ProcessoAtual() && ProcessoVivo(run.processo))
    throw EUndoRefused("A execução " + std::to_string(run.id) + " ainda está em andamento (processo " +
                       run.processo.substr(0, run.processo.find(' ')) + "); espere que termine.");
  const std::string banco = connection.Params.Value("Database");
  if (run.info.banco != banco)
    throw EUndoRefused("A execução " + std::to_string(run.id) + " foi feita no banco \"" + run.info.banco +
                       "\"; este programa usa \"" + banco + "\".");
}
}  // namespace

int TUndoResult::Count(TUndoMark marca) const {
  return static_cast<int>(std::count_if(linhas.begin(), linhas.end(), [&](const TUndoLine& l) { return l.marca == marca; }));
}

std::vector<std::array<TValue, 2>> EstadosGravados(TOperacao operacao, const TJournalRow& linha) {
  if (operacao == TOperacao::Corrigir) return {linha.novo};
  return {linha.novo, {linha.antes[0], linha.novo[1]}};
}

TUndoResult Desfazer(TUndoJournal& journal, TSQLConnection& connection, std::int64_t id, const std::string& operador) {
  auto run = journal.FindRun(id);
  if (!run)
    throw EUndoRefused("A execução " + std::to_string(id) + " não existe no diário " + journal.Path() + ".");
  CheckRunnable(*run, connection);

  TUndoResult result{*run, {}, 0};
  std::vector<TJournalRow> linhas = journal.Rows(*run);
  for (const TJournalRow& linha : linhas) {
    // Settled lines are only counted, and refused lines are skipped, so neither is read or
    // restored again.
    if (Settled(linha)) ++result.jaDesfeitas;
    else if (linha.estado != TRowState::Recusada) result.linhas.push_back(TUndoLine{linha, TUndoMark::Nenhuma, {}, {}});
  }

  const TUndoTable& table = run->info.operacao == TOperacao::Corrigir ? Compedid : Pedidos;
  // Every read and restore shares one transaction, so a failure leaves the database as it was.
  // Each select locks its row until the restore that follows it.
  connection.InOwnOrActiveTransaction([&](FbTransaction& tr) {
    FbStatement select(connection.Attachment()), update(connection.Attachment());
    select.Prepare(tr, table.select);
    update.Prepare(tr, table.update);
    for (TUndoLine& line : result.linhas) {
      line.atual = ReadRow(select, tr, line.linha.chave);
      line.marca = Verdict(run->info.operacao, line.linha, line.atual);
      if (line.marca == TUndoMark::Restaurada) Restore(update, tr, line.linha);
    }
  });

  // The journal is written only after the database transaction. If that write fails, a later undo
  // finds the restored rows equal to their old values and marks them NadaARestaurar.
  for (TUndoLine& line : result.linhas) {
    if (line.marca == TUndoMark::AlteradaDepois) line.execucaoPosterior = journal.LaterWriter(*run, line.linha.chave);
    // Marks go into the full line list, so settled and refused lines keep their own marks when
    // RecordUndo writes every line.
    for (TJournalRow& linha : linhas)
      if (linha.id == line.linha.id) linha.desfazer = line.marca;
  }
  journal.RecordUndo(*run, linhas, operador);
  // Read again so the result carries this undo's stamp and new counts; the earlier copy stands in
  // if the run cannot be found.
  result.execucao = journal.FindRun(id).value_or(*run);
  return result;
}
