#pragma once
// A thin owner of one SQLite database connection and its prepared statements.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// A failure of the SQLite library; the text names the file and SQLite's reason.
class ESqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSqliteStatement {
 public:
  TSqliteStatement(sqlite3* db, const std::string& sql);
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;
  ~TSqliteStatement() { sqlite3_finalize(handle_); }

  // Parameters are numbered from 1; an empty optional binds null.
  TSqliteStatement& Bind(int index, const std::optional<std::string>& text);
  TSqliteStatement& Bind(int index, std::int64_t number);
  TSqliteStatement& BindNull(int index);
  // Runs one step: true while it yields a row.
  bool Step();
  // Runs to the end (for statements that yield no rows).
  void Run();
  void Reset();

  std::optional<std::string> Text(int column) const;  // 0-based; null as empty optional
  std::string TextOr(int column, const std::string& otherwise = {}) const;
  std::int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  [[noreturn]] void Fail(int code) const;
  sqlite3* db_;
  sqlite3_stmt* handle_ = nullptr;
};

class TSqliteDb {
 public:
  // Opens (or creates, with `create`) the file; every commit is on disk when it returns.
  TSqliteDb(const std::string& path, bool create);
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;
  ~TSqliteDb() { sqlite3_close_v2(db_); }

  void Exec(const std::string& sql);
  TSqliteStatement Prepare(const std::string& sql) { return TSqliteStatement(db_, sql); }
  std::int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

  // Runs `work` in one write transaction (taken at once, so two programs writing the
  // same journal wait for each other instead of failing halfway); rolled back if it throws.
  template <typename Work>
  void InTransaction(Work&& work);

 private:
  sqlite3* db_ = nullptr;
};

template <typename Work>
void TSqliteDb::InTransaction(Work&& work) {
  Exec("begin immediate");
  try {
    work();
    Exec("commit");
  } catch (...) {
    sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
    throw;
  }
}
