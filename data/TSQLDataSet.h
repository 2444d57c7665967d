#pragma once
// A query component: statement text on a connection, and the columns that identify
// a row of its table when changes are written back.
#include <string>
#include <vector>

#include "FbTypes.h"
#include "StatementCache.h"
#include "TSQLConnection.h"

struct TFetchedData {
  std::vector<FbColumn> columns;
  std::vector<std::vector<FbValue>> rows;
};

class TSQLDataSet {
 public:
  TSQLDataSet(std::string name, TSQLConnection& connection, std::vector<std::string> keyFields = {})
      : Name(std::move(name)), SQLConnection(connection), KeyFields(std::move(keyFields)) {}

  std::string Name;
  TSQLConnection& SQLConnection;
  std::string CommandText;             // UTF-8
  std::vector<std::string> KeyFields;  // identify a row in key-only write-back

  // Runs CommandText (connecting first if needed) and reads every row.
  TFetchedData FetchAll();
  // The table named after the first "from" of CommandText, or empty.
  std::string TableName() const;

 private:
  TStatementCache prepared_{1};  // a refresh runs the same text again
};

// The first word after the keyword "from" (any case) in a statement, or empty.
std::string TableNameOf(const std::string& sql);
