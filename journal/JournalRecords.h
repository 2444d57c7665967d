#pragma once
// What the undo journal keeps: one record per run of a bulk operation, and for each
// database row the run writes, its key, the values before and the values written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// A column value as text (UTF-8; dates as YYYY-MM-DD); no value is null.
using TValue = std::optional<std::string>;

enum class TOperacao { Corrigir, Redatar };

// "corrigir" / "redatar", as the journal and the listing name them.
const char* NomeDaOperacao(TOperacao operacao);
std::optional<TOperacao> OperacaoDoNome(const std::string& nome);

// What a run is asked to do, by whom and on which database.
struct TRunInfo {
  TOperacao operacao = TOperacao::Corrigir;
  std::string materia;
  std::string de, ate;               // the period as typed
  std::string novoLote, novoFornecedor;  // correction
  std::string novaData;              // re-dating, as typed
  std::string operador;              // login of the user who ran it
  std::string banco;                 // the database string of the connection
};

// How a run ended. A run still "em andamento" whose process is gone was interrupted.
inline constexpr const char* EmAndamento = "em andamento";
inline constexpr const char* Concluida = "concluída";
inline constexpr const char* Falhou = "falhou";

// Row counts of one run, by state and by what an undo did with them.
struct TRunCounts {
  int pendentes = 0, salvas = 0, gravadas = 0, recusadas = 0;
  int restauradas = 0, nadaARestaurar = 0, alteradasDepois = 0;
  int Total() const { return pendentes + salvas + gravadas + recusadas; }
};

struct TRun {
  std::int64_t id = 0;
  TRunInfo info;
  std::string momento;    // local time the run started, YYYY-MM-DD HH:MM:SS
  std::string processo;   // the process that ran it (see ProcessIdentity.h)
  std::string resultado;  // EmAndamento, Concluida or Falhou
  std::string erro;       // the failure's text
  std::string desfeitaEm, desfeitaPor;  // last undo, if any
  TRunCounts contagem;
};

// The database row a journal line stands for. A correction line names a COMPEDID row
// (all four key columns); a re-dating line a PEDIDOS row (ESTACAO and NPEDIDO only).
struct TRowKey {
  std::string estacao;
  std::int64_t npedido = 0;
  std::optional<std::int64_t> nformula;
  TValue componente;
  bool operator==(const TRowKey&) const = default;
};

// Where a line stands: written to the journal only (the commit was not confirmed);
// the re-dating's first statement (saving the date) committed; everything the run
// writes on it committed; or refused by the server.
enum class TRowState { Pendente, Salva, Gravada, Recusada };

// What an undo did with a line: nothing yet; put the old values back; found the old
// values in place (the run never wrote them); found other values (left alone).
enum class TUndoMark { Nenhuma, Restaurada, NadaARestaurar, AlteradaDepois };

const char* NomeDoEstado(TRowState estado);
TRowState EstadoDoNome(const std::string& nome);
const char* NomeDaMarca(TUndoMark marca);
TUndoMark MarcaDoNome(const std::optional<std::string>& nome);

// One line: two columns of one row, before the run and as the run writes them
// (LOTE, FORNECEDOR for a correction; DATAPEDIDO, DATA_CONF_ENTREGA for a re-dating).
struct TJournalRow {
  std::int64_t id = 0;
  TRowKey chave;
  std::array<TValue, 2> antes, novo;
  TRowState estado = TRowState::Pendente;
  TUndoMark desfazer = TUndoMark::Nenhuma;
};
