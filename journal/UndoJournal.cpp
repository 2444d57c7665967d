/*
 * Keeps the undo journal in an SQLite file: one record per run in execucoes, and one line per
 * written row in componentes or pedidos, chosen by the run's operation. Every change goes through
 * Write. Write opens or creates the file, takes an immediate transaction, and first writes the
 * line states that UpdateStates kept in memory; those states are cleared only after the commit.
 * Reading methods open the file without creating it and return nothing when it is missing. Guarded
 * turns SQLite and filesystem failures into EJournalError naming the journal.
 */
#include "UndoJournal.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "ProcessIdentity.h"
#include "SqliteDb.h"

// Null until the program sets it; the tests point it at their own journal.
TUndoJournal* Diario = nullptr;

namespace {
// Kept in SQLite's user_version. A new file reads 0, which Open takes as having no tables yet.
constexpr int SchemaVersion = 1;

// A correction's line key adds nformula and componente; an order's has only estacao and npedido,
// so pedidos lacks both.
const char* const Schema = R"(
create table execucoes (
  id integer primary key autoincrement,
  momento text not null,
  operacao text not null check (operacao in ('corrigir', 'redatar')),
  materia text not null,
  periodo_de text not null,
  periodo_ate text not null,
  novo_lote text,
  novo_fornecedor text,
  nova_data text,
  operador text not null,
  banco text not null,
  processo text not null,
  resultado text not null,
  erro text,
  desfeita_em text,
  desfeita_por text
);
create table componentes (
  id integer primary key,
  execucao integer not null references execucoes(id),
  estacao text not null,
  npedido integer not null,
  nformula integer not null,
  componente text,
  lote_antes text,
  fornecedor_antes text,
  lote_novo text,
  fornecedor_novo text,
  estado text not null,
  desfazer text
);
create index componentes_execucao on componentes (execucao);
create index componentes_chave on componentes (estacao, npedido, nformula);
create table pedidos (
  id integer primary key,
  execucao integer not null references execucoes(id),
  estacao text not null,
  npedido integer not null,
  data_antes text,
  conf_antes text,
  data_nova text,
  conf_nova text,
  estado text not null,
  desfazer text
);
create index pedidos_execucao on pedidos (execucao);
create index pedidos_chave on pedidos (estacao, npedido);
)";

// The journal table of each operation's lines and the names of its value columns.
struct TLineTable {
  const char* name;
  const char* antes[2];
  const char* novo[2];
  bool fullKey;  // COMPEDID's NFORMULA and COMPONENTE are part of the key
};
constexpr TLineTable Componentes{"componentes", {"lote_antes", "fornecedor_antes"}, {"lote_novo", "fornecedor_novo"}, true};
constexpr TLineTable Pedidos{"pedidos", {"data_antes", "conf_antes"}, {"data_nova", "conf_nova"}, false};

const TLineTable& TableOf(TOperacao operacao) { return operacao == TOperacao::Corrigir ? Componentes : Pedidos; }

// For pedidos the two missing key columns are selected as null, so both tables give the same
// positions: id 0, key 1 to 4, old values 5 and 6, new values 7 and 8, estado 9, desfazer 10.
std::string Columns(const TLineTable& t) {
  return std::string("id, estacao, npedido, ") + (t.fullKey ? "nformula, componente, " : "null, null, ") + t.antes[0] +
         ", " + t.antes[1] + ", " + t.novo[0] + ", " + t.novo[1] + ", estado, desfazer";
}

// Runs `work`, turning a failure of SQLite into one that names the journal.
template <typename Work>
auto Guarded(Work&& work) {
  // Returns whatever work returns, so each caller's own return type passes through.
  try {
    return work();
  } catch (const ESqliteError& e) {
    throw EJournalError(std::string("Diário de desfazer ") + e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    throw EJournalError(std::string("Diário de desfazer ") + e.path1().string() + ": " + e.code().message());
  }
}

// An empty text stores null, so FinishRun without an error leaves erro null.
TValue Optional(const std::string& text) { return text.empty() ? TValue{} : TValue{text}; }

std::int64_t Version(TSqliteDb& db) {
  auto query = db.Prepare("pragma user_version");
  query.Step();
  return query.Int(0);
}
}  // namespace

std::string MomentoAtual() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The format fills 19 characters, well inside 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

TUndoJournal::TUndoJournal(std::string path) : path_(std::move(path)) {}
// States still kept are written on the way out, if the journal lets us.
TUndoJournal::~TUndoJournal() {
  // The journal is not opened or created just for this. Errors are swallowed because a destructor
  // must not throw.
  if (states_.empty() || !db_) return;
  try {
    Write([] {});
  } catch (...) {
  }
}

template <typename Work>
void TUndoJournal::Write(Work&& work) {
  TSqliteDb& db = Writable();
  db.InTransaction([&] {
    WriteStates(db);
    work();
  });
  // Cleared only after the commit: if the transaction throws, the states stay and go with the next
  // write.
  states_.clear();
}

void TUndoJournal::WriteStates(TSqliteDb& db) {
  // Two passes, one statement per table, since each state's line lives in its operation's table. A
  // line kept twice is written twice in order, so its last state wins.
  for (TOperacao operacao : {TOperacao::Corrigir, TOperacao::Redatar}) {
    auto update = db.Prepare(std::string("update ") + TableOf(operacao).name + " set estado = ? where id = ?");
    for (const TKeptState& s : states_) {
      if (s.operacao != operacao) continue;
      update.Bind(1, TValue{NomeDoEstado(s.estado)}).Bind(2, s.id);
      update.Run();
      update.Reset();
    }
  }
}

TSqliteDb* TUndoJournal::Open(bool create) {
  if (db_) return db_.get();
  struct stat info{};
  // A missing file is not created for reading; the caller gets null.
  if (!create && stat(path_.c_str(), &info) != 0) return nullptr;
  if (create) {
    const auto folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
  }
  auto db = std::make_unique<TSqliteDb>(path_, create);
  // The usual case, a file already at this version, takes no write lock.
  if (Version(*db) != SchemaVersion) {
    // Checked again under the write lock: another program may be creating the tables.
    db->InTransaction([&] {
      const auto found = Version(*db);
      // Only a file with no version gets the tables; a file from a newer schema is refused.
      if (found > SchemaVersion)
        throw EJournalError("Diário de desfazer " + path_ + ": feito por uma versão mais nova do programa");
      if (found == 0) {
        db->Exec(Schema);
        db->Exec("pragma user_version = " + std::to_string(SchemaVersion));
      }
    });
  }
  // Kept only after the check succeeds, so a failed open is tried again on the next call.
  db_ = std::move(db);
  return db_.get();
}

std::int64_t TUndoJournal::BeginRun(const TRunInfo& info) {
  return Guarded([&] {
    TSqliteDb& db = Writable();
    std::int64_t id = 0;
    auto insert = db.Prepare(
        "insert into execucoes (momento, operacao, materia, periodo_de, periodo_ate, novo_lote, novo_fornecedor, "
        "nova_data, operador, banco, processo, resultado) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A correction fills novo_lote and novo_fornecedor and leaves nova_data null; a re-dating does
    // the reverse.
    const bool corrige = info.operacao == TOperacao::Corrigir;
    insert.Bind(1, TValue{MomentoAtual()}).Bind(2, TValue{NomeDaOperacao(info.operacao)}).Bind(3, TValue{info.materia});
    insert.Bind(4, TValue{info.de}).Bind(5, TValue{info.ate});
    insert.Bind(6, corrige ? TValue{info.novoLote} : TValue{}).Bind(7, corrige ? TValue{info.novoFornecedor} : TValue{});
    insert.Bind(8, corrige ? TValue{} : TValue{info.novaData});
    insert.Bind(9, TValue{info.operador}).Bind(10, TValue{info.banco}).Bind(11, TValue{ProcessoAtual()});
    insert.Bind(12, TValue{EmAndamento});
    // The insert is prepared outside the transaction. The new id is read inside it, right after
    // the insert.
    Write([&] {
      insert.Run();
      id = db.LastInsertId();
    });
    return id;
  });
}

void TUndoJournal::RecordRows(std::int64_t run, TOperacao operacao, std::vector<TJournalRow>& rows) {
  // No lines means no journal: it returns before the file is opened or created.
  if (rows.empty()) return;
  Guarded([&] {
    TSqliteDb& db = Writable();
    const TLineTable& t = TableOf(operacao);
    auto insert = db.Prepare(std::string("insert into ") + t.name + " (execucao, estacao, npedido, " +
                             (t.fullKey ? "nformula, componente, " : "") + t.antes[0] + ", " + t.antes[1] + ", " +
                             t.novo[0] + ", " + t.novo[1] + ", estado) values (?, ?, ?, " +
                             (t.fullKey ? "?, ?, " : "") + "?, ?, ?, ?, ?)");
    Write([&] {
      for (TJournalRow& row : rows) {
        insert.Bind(1, run).Bind(2, TValue{row.chave.estacao}).Bind(3, row.chave.npedido);
        // Worked placeholders: for componentes, nformula is 4, componente 5, old values 6 and 7,
        // new values 8 and 9, and estado 10. For pedidos the old values start at 4 and estado is
        // 8.
        int i = 4;
        if (t.fullKey) {
          // nformula is not null in the table, so a key without one is stored as 0.
          insert.Bind(i++, row.chave.nformula.value_or(0));
          insert.Bind(i++, row.chave.componente);
        }
        for (const TValue& v : row.antes) insert.Bind(i++, v);
        for (const TValue& v : row.novo) insert.Bind(i++, v);
        insert.Bind(i++, TValue{NomeDoEstado(row.estado)});
        insert.Run();
        row.id = db.LastInsertId();
        // Reset lets the one prepared insert run again for the next row, whose bindings replace
        // every earlier one.
        insert.Reset();
      }
    });
  });
}

void TUndoJournal::UpdateStates(TOperacao operacao, const std::vector<TJournalRow>& rows) {
  // No I/O here; the states wait for the next Write, made by this object or by its destructor.
  for (const TJournalRow& row : rows) states_.push_back({operacao, row.id, row.estado});
}

void TUndoJournal::FinishRun(std::int64_t run, const std::string& resultado, const std::string& erro) {
  Guarded([&] {
    auto update = Writable().Prepare("update execucoes set resultado = ?, erro = ? where id = ?");
    update.Bind(1, TValue{resultado}).Bind(2, Optional(erro)).Bind(3, run);
    // Any kept states are committed in the same transaction as the result.
    Write([&] { update.Run(); });
  });
}

TRunCounts TUndoJournal::Counts(std::int64_t run) {
  TRunCounts c;
  // ?1 appears in both halves, so one bind gives the run's number to both tables. Each group adds
  // its count to one state counter and one mark counter.
  auto query = db_->Prepare(
      "select estado, desfazer, count(*) from componentes where execucao = ?1 group by estado, desfazer "
      "union all select estado, desfazer, count(*) from pedidos where execucao = ?1 group by estado, desfazer");
  query.Bind(1, run);
  while (query.Step()) {
    const int n = static_cast<int>(query.Int(2));
    switch (EstadoDoNome(query.TextOr(0))) {
      case TRowState::Pendente: c.pendentes += n; break;
      case TRowState::Salva: c.salvas += n; break;
      case TRowState::Gravada: c.gravadas += n; break;
      case TRowState::Recusada: c.recusadas += n; break;
    }
    switch (MarcaDoNome(query.Text(1))) {
      case TUndoMark::Restaurada: c.restauradas += n; break;
      case TUndoMark::NadaARestaurar: c.nadaARestaurar += n; break;
      case TUndoMark::AlteradaDepois: c.alteradasDepois += n; break;
      case TUndoMark::Nenhuma: break;
    }
  }
  return c;
}

TRun TUndoJournal::ReadRun(std::int64_t id) {
  // db_ must already be open; Runs and FindRun call Open first.
  auto query = db_->Prepare(
      "select id, momento, operacao, materia, periodo_de, periodo_ate, novo_lote, novo_fornecedor, nova_data, "
      "operador, banco, processo, resultado, erro, desfeita_em, desfeita_por from execucoes where id = ?");
  query.Bind(1, id);
  // Reached only for an id seen just before, so a missing run here is a journal error.
  if (!query.Step()) throw EJournalError("Diário de desfazer " + path_ + ": execução " + std::to_string(id) + " sumiu");
  TRun r;
  r.id = query.Int(0);
  r.momento = query.TextOr(1);
  // An unknown operation name reads as Corrigir.
  r.info.operacao = OperacaoDoNome(query.TextOr(2)).value_or(TOperacao::Corrigir);
  r.info.materia = query.TextOr(3);
  r.info.de = query.TextOr(4);
  r.info.ate = query.TextOr(5);
  r.info.novoLote = query.TextOr(6);
  r.info.novoFornecedor = query.TextOr(7);
  r.info.novaData = query.TextOr(8);
  r.info.operador = query.TextOr(9);
  r.info.banco = query.TextOr(10);
  r.processo = query.TextOr(11);
  r.resultado = query.TextOr(12);
  r.erro = query.TextOr(13);
  r.desfeitaEm = query.TextOr(14);
  r.desfeitaPor = query.TextOr(15);
  r.contagem = Counts(r.id);
  return r;
}

std::vector<TRun> TUndoJournal::Runs() {
  return Guarded([&] {
    std::vector<TRun> runs;
    if (!Open(false)) return runs;
    std::vector<std::int64_t> ids;
    auto query = db_->Prepare("select id from execucoes order by id desc");
    while (query.Step()) ids.push_back(query.Int(0));
    for (std::int64_t id : ids) runs.push_back(ReadRun(id));
    return runs;
  });
}

std::optional<TRun> TUndoJournal::FindRun(std::int64_t id) {
  return Guarded([&]() -> std::optional<TRun> {
    if (!Open(false)) return std::nullopt;
    // Existence is checked first, so a missing id gives nothing instead of ReadRun's error.
    auto query = db_->Prepare("select 1 from execucoes where id = ?");
    query.Bind(1, id);
    if (!query.Step()) return std::nullopt;
    return ReadRun(id);
  });
}

std::vector<TJournalRow> TUndoJournal::Rows(const TRun& run) {
  return Guarded([&] {
    std::vector<TJournalRow> rows;
    if (!Open(false)) return rows;
    const TLineTable& t = TableOf(run.info.operacao);
    auto query = db_->Prepare("select " + Columns(t) + " from " + t.name + " where execucao = ? order by id");
    query.Bind(1, run.id);
    while (query.Step()) {
      TJournalRow row;
      row.id = query.Int(0);
      row.chave.estacao = query.TextOr(1);
      row.chave.npedido = query.Int(2);
      // Null only for pedidos, whose key has no nformula.
      if (!query.IsNull(3)) row.chave.nformula = query.Int(3);
      row.chave.componente = query.Text(4);
      row.antes = {query.Text(5), query.Text(6)};
      row.novo = {query.Text(7), query.Text(8)};
      row.estado = EstadoDoNome(query.TextOr(9));
      row.desfazer = MarcaDoNome(query.Text(10));
      rows.push_back(std::move(row));
    }
    return rows;
  });
}

void TUndoJournal::RecordUndo(const TRun& run, const std::vector<TJournalRow>& rows, const std::string& operador) {
  Guarded([&] {
    TSqliteDb& db = Writable();
    auto mark = db.Prepare(std::string("update ") + TableOf(run.info.operacao).name + " set desfazer = ? where id = ?");
    auto stamp = db.Prepare("update execucoes set desfeita_em = ?, desfeita_por = ? where id = ?");
    Write([&] {
      for (const TJournalRow& row : rows) {
        // Nenhuma is written as null. Only Restaurada and NadaARestaurar lines count as settled,
        // so the others are looked at again by a later undo.
        mark.Bind(1, row.desfazer == TUndoMark::Nenhuma ? TValue{} : TValue{NomeDaMarca(row.desfazer)}).Bind(2, row.id);
        mark.Run();
        mark.Reset();
      }
      // Each undo overwrites the stamp with its own time and operator.
      stamp.Bind(1, TValue{MomentoAtual()}).Bind(2, TValue{operador}).Bind(3, run.id);
      stamp.Run();
    });
  });
}

std::optional<std::int64_t> TUndoJournal::LaterWriter(const TRun& run, const TRowKey& chave) {
  return Guarded([&]() -> std::optional<std::int64_t> {
    if (!Open(false)) return std::nullopt;
    const TLineTable& t = TableOf(run.info.operacao);
    // Example: for run 5's line on a key also written by runs 6 and 9, neither refused nor
    // restored there, max gives 9. No match gives one null row, read as nothing. "is" lets a null
    // componente match a null, and "is not" counts a null desfazer as not restored.
    auto query = db_->Prepare(std::string("select max(execucao) from ") + t.name +
                              " where execucao > ? and estacao = ? and npedido = ?" +
                              (t.fullKey ? " and nformula = ? and componente is ?" : "") +
                              " and estado <> 'recusada' and desfazer is not 'restaurada'");
    query.Bind(1, run.id).Bind(2, TValue{chave.estacao}).Bind(3, chave.npedido);
    if (t.fullKey) query.Bind(4, chave.nformula.value_or(0)).Bind(5, chave.componente);
    if (!query.Step() || query.IsNull(0)) return std::nullopt;
    return query.Int(0);
  });
}
