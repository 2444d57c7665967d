#include "SqliteDb.h"

namespace {
// How long a writer waits for another program holding the journal.
constexpr int BusyTimeoutMs = 10000;

// Without a handle, as after a failed open, the message comes from the code alone.
std::string Reason(sqlite3* db, int code) {
  return db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}
}  // namespace

TSqliteStatement::TSqliteStatement(sqlite3* db, const std::string& sql) : db_(db) {
  // Only the first statement in `sql` is prepared; any text after it is ignored.
  const int code = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &handle_, nullptr);
  if (code != SQLITE_OK) Fail(code);
}

void TSqliteStatement::Fail(int code) const {
  const char* file = sqlite3_db_filename(db_, "main");
  // A temporary or in-memory database has an empty file name, hence the fallback.
  throw ESqliteError(std::string(file && *file ? file : "diário") + ": " + Reason(db_, code));
}

TSqliteStatement& TSqliteStatement::Bind(int index, const std::optional<std::string>& text) {
  if (!text) return BindNull(index);
  // SQLITE_TRANSIENT makes SQLite copy the text, so `text` need not outlive the call.
  const int code = sqlite3_bind_text(handle_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  if (code != SQLITE_OK) Fail(code);
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, std::int64_t number) {
  const int code = sqlite3_bind_int64(handle_, index, number);
  if (code != SQLITE_OK) Fail(code);
  return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
  const int code = sqlite3_bind_null(handle_, index);
  if (code != SQLITE_OK) Fail(code);
  return *this;
}

bool TSqliteStatement::Step() {
  const int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Fail always throws, so no value is returned here.
  Fail(code);
}

void TSqliteStatement::Run() {
  while (Step()) {
  }
}

void TSqliteStatement::Reset() {
  sqlite3_reset(handle_);
  sqlite3_clear_bindings(handle_);
}

std::optional<std::string> TSqliteStatement::Text(int column) const {
  if (IsNull(column)) return std::nullopt;
  // The length is read after the text, so it counts the UTF-8 bytes just returned; embedded zero
  // bytes are kept.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

std::string TSqliteStatement::TextOr(int column, const std::string& otherwise) const {
  return Text(column).value_or(otherwise);
}

// A NULL column reads as 0.
std::int64_t TSqliteStatement::Int(int column) const { return sqlite3_column_int64(handle_, column); }

bool TSqliteStatement::IsNull(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

TSqliteDb::TSqliteDb(const std::string& path, bool create) {
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  const int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    const std::string reason = Reason(db_, code);
    // The handle can exist even when opening failed, so it is closed before throwing.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw ESqliteError(path + ": " + reason);
  }
  // A locked file makes statements wait up to 10 seconds before failing as busy.
  sqlite3_busy_timeout(db_, BusyTimeoutMs);
  // A rollback journal beside the file and a sync at every commit: a journal entry
  // that was committed survives a crash of the program or of the machine.
  Exec("pragma journal_mode = delete");
  Exec("pragma synchronous = full");
  // Foreign key checks are set per connection and stay off unless turned on.
  Exec("pragma foreign_keys = on");
}

void TSqliteDb::Exec(const std::string& sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return;
  const std::string reason = message ? message : sqlite3_errstr(code);
  sqlite3_free(message);
  const char* file = sqlite3_db_filename(db_, "main");
  throw ESqliteError(std::string(file && *file ? file : "diário") + ": " + reason);
}
