/*
 * Fetches the whole result of CommandText through the connection's read transaction, and reads a
 * table name out of the statement text for write-back.
 */
#include "TSQLDataSet.h"

#include <cctype>

#include "EDatabaseError.h"
#include "Win1252.h"

namespace {
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '"';
}
}  // namespace

// Finds "from" as a whole word, then takes the run of letters, digits, '_', '$' and '"' after the
// whitespace. "select a from ORDERS o" gives "ORDERS", while "FROM_DATE" is passed over. The
// result is empty when nothing follows.
std::string TableNameOf(const std::string& sql) {
  for (std::size_t i = 0; i + 4 <= sql.size(); ++i) {
    if (!SameText(sql.substr(i, 4), "from")) continue;
    if ((i > 0 && IsWordChar(sql[i - 1])) || (i + 4 < sql.size() && IsWordChar(sql[i + 4]))) continue;
    std::size_t start = sql.find_first_not_of(" \t\r\n", i + 4);
    if (start == std::string::npos) return {};
    std::size_t end = start;
    while (end < sql.size() && IsWordChar(sql[end])) ++end;
    return sql.substr(start, end - start);
  }
  return {};
}

std::string TSQLDataSet::TableName() const { return TableNameOf(CommandText); }

TFetchedData TSQLDataSet::FetchAll() {
  // The text is converted before it is prepared and cached. Statements with parameters are
  // refused, since no values are bound.
  auto text = Utf8ToWin1252(CommandText);
  if (!text) throw EDatabaseError::For(Name, "The statement holds characters the database cannot store");
  return SQLConnection.InReadTransaction([&](FbTransaction& tr) {
    FbStatement& statement = prepared_.Get(SQLConnection, tr, *text);
    if (statement.ParamCount() > 0) throw EDatabaseError::For(Name, "The statement takes no parameters");
    statement.Execute(tr);
    TFetchedData data;
    data.columns = statement.Columns();
    std::vector<FbValue> row;
    while (statement.Fetch(row)) data.rows.push_back(row);
    return data;
  });
}
