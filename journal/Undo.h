#pragma once
// Undoing a run of the journal: each row the run wrote gets its old values back, but
// only while it still holds what the run wrote; a row changed since is left alone.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "JournalRecords.h"

class TSQLConnection;
class TUndoJournal;

// The undo was refused before anything was changed; the text says why.
class EUndoRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One journal line and what this undo found and did with it.
struct TUndoLine {
  TJournalRow linha;
  TUndoMark marca = TUndoMark::Nenhuma;  // this undo's verdict
  std::optional<std::array<TValue, 2>> atual;  // the row's values as found; nothing when it is gone
  std::optional<std::int64_t> execucaoPosterior;  // a later run that wrote the row and was not undone
};

struct TUndoResult {
  TRun execucao;
  std::vector<TUndoLine> linhas;  // the lines this undo looked at, in journal order
  int jaDesfeitas = 0;            // lines settled by an earlier undo
  int Count(TUndoMark marca) const;
};

// Undoes run `id` on the database of `connection`, in one transaction: either every
// restorable row is put back or, on a failure, none is. The journal keeps the verdict
// of every line; lines left alone are looked at again by a later undo.
TUndoResult Desfazer(TUndoJournal& journal, TSQLConnection& connection, std::int64_t id,
                     const std::string& operador);

// The values a run may have left on a row: after everything it writes and, for a
// re-dating stopped between its two statements, after the first one only.
std::vector<std::array<TValue, 2>> EstadosGravados(TOperacao operacao, const TJournalRow& linha);
