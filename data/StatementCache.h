#pragma once
// Keeps the last few prepared statements of a session by their text, so a statement
// run again (a refresh, the same UPDATE for every row) is not prepared again.
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "FbStatement.h"
#include "TSQLConnection.h"

class TStatementCache {
 public:
  explicit TStatementCache(std::size_t capacity) : capacity_(capacity) {}

  // The statement for `text` (Windows-1252), prepared in `tr` when it is not held.
  FbStatement& Get(TSQLConnection& connection, FbTransaction& tr, const std::string& text);

 private:
  struct Entry {
    std::string text;
    std::unique_ptr<FbStatement> statement;
  };
  std::size_t capacity_;
  int generation_ = -1;
  std::list<Entry> entries_;  // most recently used first
};
