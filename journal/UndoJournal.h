#pragma once
// The undo journal: an SQLite file of its own (the pharmacy database's schema is never
// touched) holding every run of the two bulk operations and, for each row a run
// writes, the values before and the values written. Every write is committed to disk
// before the method returns, so a line is durable before the database write it
// announces commits.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "JournalRecords.h"

class TSqliteDb;

// The journal cannot be opened, read or written; the text names the file.
class EJournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TUndoJournal {
 public:
  explicit TUndoJournal(std::string path);
  ~TUndoJournal();
  TUndoJournal(const TUndoJournal&) = delete;
  TUndoJournal& operator=(const TUndoJournal&) = delete;

  const std::string& Path() const { return path_; }

  // Writes the run's record, "em andamento", and returns its number.
  std::int64_t BeginRun(const TRunInfo& info);
  // Adds the lines of `run` with their state; sets each line's id.
  void RecordRows(std::int64_t run, TOperacao operacao, std::vector<TJournalRow>& rows);
  // Keeps the state each line carries now. States are written with the journal's next
  // write (the next lines, the run's end), so each order costs one sync to disk: a
  // state only tells how far a run got, and an undo reads every row back anyway.
  void UpdateStates(TOperacao operacao, const std::vector<TJournalRow>& rows);
  // Ends the run with Concluida or Falhou and the failure's text.
  void FinishRun(std::int64_t run, const std::string& resultado, const std::string& erro = {});

  // Every run, newest first, with its counts; none when the journal does not exist.
  std::vector<TRun> Runs();
  std::optional<TRun> FindRun(std::int64_t id);
  std::vector<TJournalRow> Rows(const TRun& run);

  // Keeps what an undo did: each line's mark, and when and by whom the run was undone.
  void RecordUndo(const TRun& run, const std::vector<TJournalRow>& rows, const std::string& operador);
  // The newest run after `run` that wrote the same row and was not undone on it.
  std::optional<std::int64_t> LaterWriter(const TRun& run, const TRowKey& chave);

 private:
  // The open journal; creates the file, its folder and its tables when `create`.
  // Nothing when it does not exist and `create` is false.
  TSqliteDb* Open(bool create);
  TSqliteDb& Writable() { return *Open(true); }
  TRun ReadRun(std::int64_t id);
  TRunCounts Counts(std::int64_t run);

  // Writes the kept states; inside a write transaction.
  void WriteStates(TSqliteDb& db);
  // Runs `work` in one write transaction together with the kept states.
  template <typename Work>
  void Write(Work&& work);

  struct TKeptState {
    TOperacao operacao;
    std::int64_t id;
    TRowState estado;
  };

  std::string path_;
  std::unique_ptr<TSqliteDb> db_;
  std::vector<TKeptState> states_;
};

// The program's journal, set once the program knows where it lives.
extern TUndoJournal* Diario;

// Local time now as YYYY-MM-DD HH:MM:SS.
std::string MomentoAtual();
