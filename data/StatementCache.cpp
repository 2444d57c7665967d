/*
 * Caches prepared FbStatement objects for one connection in a list ordered by last use, looked up
 * by exact text. When the connection's generation changes, every cached statement is dropped
 * without freeing its handle. A hit moves the entry to the front, and a miss prepares a new
 * statement and evicts the oldest entry once the capacity is exceeded.
 */
#include "StatementCache.h"

FbStatement& TStatementCache::Get(TSQLConnection& connection, FbTransaction& tr, const std::string& text) {
  if (generation_ != connection.Generation()) {
    // Handles of a closed session are gone with it; nothing is left to free.
    for (auto& e : entries_) e.statement->Abandon();
    entries_.clear();
    generation_ = connection.Generation();
  }
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->text != text) continue;
    // splice moves the node without copying it, so references already returned stay valid.
    entries_.splice(entries_.begin(), entries_, it);
    return *entries_.front().statement;
  }
  auto statement = std::make_unique<FbStatement>(connection.Attachment());
  // Preparing before inserting means a failed Prepare throws and leaves the cache unchanged.
  statement->Prepare(tr, text);
  entries_.push_front({text, std::move(statement)});
  // Evicting destroys the statement, which frees its server handle, and invalidates any reference
  // returned for it.
  if (entries_.size() > capacity_) entries_.pop_back();
  return *entries_.front().statement;
}
