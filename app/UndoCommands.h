#pragma once
// The journal's commands: the list of runs and the undo of one run, as texts for the
// operator.
#include <cstdint>
#include <ostream>
#include <string>

#include "JournalRecords.h"

class TSQLConnection;
class TUndoJournal;
struct TUndoResult;

// Exit code of an undo that left rows changed since the run as they are.
inline constexpr int DesfeitaEmParte = 3;

// Prints every run of the journal, newest first, with its counts. Returns 0.
int ListaExecucoes(TUndoJournal& diario, std::ostream& out);

// Undoes run `execucao` and prints what was done with each row. Returns 0 when every
// row was settled, DesfeitaEmParte when rows changed since were left alone, and 1 when
// the undo was refused or failed (nothing changed then; the reason goes to `err`).
int DesfazExecucao(TUndoJournal& diario, TSQLConnection& conexao, std::int64_t execucao, std::ostream& out,
                   std::ostream& err);

// The run's header line and its description, as the list shows them.
std::string CabecalhoDaExecucao(const TRun& run);
std::string DescricaoDaExecucao(const TRun& run);
// The rows' counts of a run, and what its last undo did.
std::string ContagemDaExecucao(const TRun& run);
// What an undo did, row by row.
std::string RelatorioDoDesfazer(const TUndoResult& result);
