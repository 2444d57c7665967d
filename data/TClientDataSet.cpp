/*
 * Holds a query's fetched rows in memory as raw server values, and order_ gives the index order
 * that navigation, RecNo and the Find methods walk. TField reads through Value and writes through
 * SetValue, so text is turned into Windows-1252 when written and back into UTF-8 when read. Edit
 * copies the current row into editBuffer_, and Post writes it back and logs the row as fetched,
 * once per row. ApplyUpdates turns that log into key-only UPDATE statements and keeps only the
 * refused rows. Listeners hear of layout changes from Load and Close, and of a new current row
 * from the navigation methods.
 */
#include "TClientDataSet.h"

#include <algorithm>
#include <cctype>

#include "Collation.h"
#include "EDatabaseError.h"
#include "Win1252.h"

// Null reads as empty text; only text columns are converted from the stored Windows-1252 bytes,
// and other types return the stored string as it is.
std::string TField::AsString() const {
  const FbValue& v = owner_.Value(index_);
  if (v.null) return {};
  return IsTextType(Def().DataType) ? Win1252ToUtf8(v.data) : v.data;
}

bool TField::IsNull() const { return owner_.Value(index_).null; }

const TFieldDef& TField::Def() const { return owner_.fields_[index_]; }

// Encode checks and converts before SetValue, so a bad value raises and leaves the edit buffer as
// it was; SetValue itself raises outside edit state.
void TField::SetAsString(const std::string& value) {
  owner_.SetValue(index_, FbValue::Of(owner_.Encode(value, Def())));
}

void TField::Clear() { owner_.SetValue(index_, FbValue::Null()); }

TClientDataSet::TClientDataSet(std::string name, TDataSetProvider& provider, std::string indexFieldName)
    : Name(std::move(name)), ProviderRef(provider), IndexFieldName(std::move(indexFieldName)) {}

void TClientDataSet::Fail(const std::string& text) const { throw EDatabaseError::For(Name, text); }

void TClientDataSet::CheckActive() const {
  if (!Active()) Fail("Cannot perform this operation on a closed dataset");
}

void TClientDataSet::Open() {
  if (Active()) return;
  Load(ProviderRef.DataSet.FetchAll());
}

// Columns become field definitions, with InKey set when the provider's KeyFields names the column
// in any case. Loading drops the change log, its index and earlier update errors, so unapplied
// edits are lost, and the first row in index order becomes current.
void TClientDataSet::Load(TFetchedData data) {
  fields_.clear();
  for (const auto& c : data.columns) {
    TFieldDef def{c.name, c.type, c.size, c.scale, false};
    for (const auto& key : ProviderRef.DataSet.KeyFields) def.InKey = def.InKey || SameText(key, c.name);
    fields_.push_back(def);
  }
  rows_ = std::move(data.rows);
  changeLog_.clear();
  logged_.clear();
  updateErrors_.clear();
  state_ = TState::dsBrowse;
  BuildIndex();
  current_ = 0;
  eof_ = rows_.empty();
  Notify(TDataEvent::deLayoutChange);
}

// Starts from result order and, when a search column is set, stable-sorts by it without regard to
// case, nulls first, so equal values keep their fetched order; rows "b", null, "A" give order 1,
// 2, 0. A missing index column raises through FieldIndex.
void TClientDataSet::BuildIndex() {
  order_.resize(rows_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
  if (IndexFieldName.empty()) return;
  const int f = FieldIndex(IndexFieldName);
  std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
    const FbValue &x = rows_[a][f], &y = rows_[b][f];
    if (x.null || y.null) return x.null && !y.null;  // nulls first
    return CompareText(x.data, y.data) < 0;
  });
}

// Notifies only when the dataset was open, so closing a closed dataset is silent.
void TClientDataSet::Close() {
  rows_.clear();
  order_.clear();
  fields_.clear();
  changeLog_.clear();
  logged_.clear();
  updateErrors_.clear();
  editBuffer_.clear();
  current_ = 0;
  eof_ = true;
  const bool wasActive = state_ != TState::dsInactive;
  state_ = TState::dsInactive;
  if (wasActive) Notify(TDataEvent::deLayoutChange);
}

int TClientDataSet::RecordCount() const {
  CheckActive();
  return static_cast<int>(rows_.size());
}

void TClientDataSet::First() {
  CheckActive();
  // A pending edit is posted before the current row moves, because editBuffer_ belongs to the row
  // at current_; the same holds in Next, SetRecNo and both Find methods.
  CheckBrowseMode();
  current_ = 0;
  eof_ = rows_.empty();
  Notify(TDataEvent::deRecordChange);
}

void TClientDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  // On the last row Next only sets eof_ and sends no event; with 3 rows and current_ 2, the test 3
  // < 3 fails and the row stays current.
  if (current_ + 1 < static_cast<int>(order_.size())) {
    ++current_;
    Notify(TDataEvent::deRecordChange);
  } else {
    eof_ = true;
  }
}

void TClientDataSet::SetRecNo(int recNo) {
  CheckActive();
  CheckBrowseMode();
  // Out-of-range positions and the row already current are ignored without an event; with 5 rows,
  // SetRecNo(6) does nothing, and neither does SetRecNo(2) while current_ is 1.
  if (recNo < 1 || recNo > static_cast<int>(order_.size()) || recNo == current_ + 1) return;
  current_ = recNo - 1;
  eof_ = false;
  Notify(TDataEvent::deRecordChange);
}

int TClientDataSet::AddListener(TListener listener) {
  listeners_[nextListener_] = std::move(listener);
  return nextListener_++;
}

void TClientDataSet::RemoveListener(int handle) { listeners_.erase(handle); }

void TClientDataSet::Notify(TDataEvent event) {
  auto listeners = listeners_;  // a listener may remove itself
  for (auto& [handle, listener] : listeners) listener(event);
}

bool TClientDataSet::Eof() const {
  CheckActive();
  return eof_;
}

// Does not check that the dataset is open; a closed dataset has no rows and reads 0.
int TClientDataSet::RecNo() const { return rows_.empty() ? 0 : current_ + 1; }

// Returns the first column whose name matches in any case; an unknown name raises, so callers
// never get a negative index.
int TClientDataSet::FieldIndex(const std::string& name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (SameText(fields_[i].Name, name)) return static_cast<int>(i);
  Fail("Field '" + name + "' not found");
}

int TClientDataSet::SearchField() const {
  CheckActive();
  if (IndexFieldName.empty()) Fail("No index currently active");
  return FieldIndex(IndexFieldName);
}

// The search text is first converted to Windows-1252, and text holding characters that encoding
// lacks counts as not found. The binary search uses BuildIndex's order with nulls below every
// value, and the row it lands on must then be byte-equal, so with "abc" stored, FindKey("ABC")
// lands on it but returns false.
bool TClientDataSet::FindKey(const std::string& value) {
  const int f = SearchField();
  CheckBrowseMode();
  auto wanted = Utf8ToWin1252(value);
  if (!wanted) return false;
  auto at = std::lower_bound(order_.begin(), order_.end(), *wanted, [&](int row, const std::string& v) {
    const FbValue& x = rows_[row][f];
    return x.null || CompareText(x.data, v) < 0;
  });
  if (at == order_.end() || rows_[*at][f].null || rows_[*at][f].data != *wanted) return false;
  // current_ is a position in order_, not a rows_ index, which is what the distance from begin()
  // gives.
  current_ = static_cast<int>(at - order_.begin());
  eof_ = false;
  Notify(TDataEvent::deRecordChange);
  return true;
}

void TClientDataSet::FindNearest(const std::string& value) {
  const int f = SearchField();
  CheckBrowseMode();
  // The lossy conversion lets the search go on with text the encoding cannot hold, where FindKey
  // would stop.
  const std::string wanted = Utf8ToWin1252Lossy(value);
  auto at = std::lower_bound(order_.begin(), order_.end(), wanted, [&](int row, const std::string& v) {
    const FbValue& x = rows_[row][f];
    return x.null || CompareText(x.data, v) < 0;
  });
  // An empty dataset keeps its position and sends no event.
  if (order_.empty()) return;
  // Past every value: the last row stays current so the list still shows a choice.
  current_ = at == order_.end() ? static_cast<int>(order_.size()) - 1 : static_cast<int>(at - order_.begin());
  eof_ = false;
  Notify(TDataEvent::deRecordChange);
}

TField TClientDataSet::FieldByName(const std::string& name) {
  CheckActive();
  return TField(*this, FieldIndex(name));
}

// recNo is 0-based in index order; an out-of-range position or field raises std::out_of_range from
// at(), not a dataset error.
std::string TClientDataSet::ValueAt(int recNo, int field) const {
  CheckActive();
  const FbValue& v = rows_.at(order_.at(recNo)).at(field);
  if (v.null) return {};
  return IsTextType(fields_[field].DataType) ? Win1252ToUtf8(v.data) : v.data;
}

TClientDataSet::Row& TClientDataSet::CurrentRow() {
  if (rows_.empty()) Fail("Cannot perform this operation on an empty dataset");
  return rows_[order_[current_]];
}

// In edit state reads come from editBuffer_, so a field shows its unposted value; outside edit
// state every field of an empty dataset reads as null.
const FbValue& TClientDataSet::Value(int field) const {
  static const FbValue none;  // the fields of an empty dataset read as null
  CheckActive();
  if (state_ == TState::dsEdit) return editBuffer_[field];
  if (rows_.empty()) return none;
  return rows_[order_[current_]][field];
}

void TClientDataSet::SetValue(int field, FbValue value) {
  if (state_ != TState::dsEdit) Fail("Dataset not in edit or insert mode");
  editBuffer_[field] = std::move(value);
}

// Text is converted and cut to the column size in bytes, so Size 3 and "abcd" give "abc". Integers
// must be an optional sign followed by at least one digit: "-12" passes, while "", "-" and "1.5"
// raise. Other types pass through unchecked.
std::string TClientDataSet::Encode(const std::string& utf8, const TFieldDef& def) const {
  if (IsTextType(def.DataType)) {
    auto bytes = Utf8ToWin1252(utf8);
    if (!bytes) Fail("'" + utf8 + "' holds characters that field '" + def.Name + "' cannot store");
    if (def.Size > 0 && static_cast<int>(bytes->size()) > def.Size) bytes->resize(def.Size);
    return *bytes;
  }
  if (IsIntegerType(def.DataType)) {
    std::size_t i = !utf8.empty() && (utf8[0] == '-' || utf8[0] == '+') ? 1 : 0;
    bool digits = i < utf8.size() && std::all_of(utf8.begin() + i, utf8.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                  });
    if (!digits) Fail("'" + utf8 + "' is not a valid integer value");
  }
  return utf8;
}

// An empty dataset raises through CurrentRow; calling Edit while already editing keeps the buffer
// as it is.
void TClientDataSet::Edit() {
  CheckActive();
  if (state_ == TState::dsEdit) return;
  editBuffer_ = CurrentRow();
  state_ = TState::dsEdit;
}

// Only a row's first change is logged, holding the row as fetched, so original stays the server's
// version across many posts; a post that changes nothing adds no entry, and logged_ maps the rows_
// index to its entry.
void TClientDataSet::Post() {
  if (state_ != TState::dsEdit) return;
  Row& row = CurrentRow();
  const int index = order_[current_];
  if (editBuffer_ != row && !logged_.count(index)) {
    logged_[index] = changeLog_.size();
    changeLog_.push_back({index, row});
  }
  row = std::move(editBuffer_);
  editBuffer_.clear();
  state_ = TState::dsBrowse;
}

// Drops the buffer without touching the row or the log.
void TClientDataSet::Cancel() {
  editBuffer_.clear();
  if (state_ == TState::dsEdit) state_ = TState::dsBrowse;
}

void TClientDataSet::CheckBrowseMode() {
  if (state_ == TState::dsEdit) Post();
}

namespace {
// The server's message, whose parts come on lines of their own, as one line.
std::string OneLine(const std::string& text) {
  // Splits on '\n', drops a trailing '\r' and any empty part, and joins the rest with "; ", so
  // "a\r\n\nb\n" gives "a; b". The loop runs until start passes the size, so the last part is read
  // even without a final newline.
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part.back() == '\r') part.pop_back();
    if (!part.empty()) line += (line.empty() ? "" : "; ") + part;
    start = end + 1;
  }
  return line;
}
}  // namespace

void TClientDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  // The refusal keeps its own text; when rows were refused by the server, its reason
  // for the first of them follows on a second line so the operator can act on it.
  if (!changeLog_.empty())
    Fail("Must apply updates before refreshing data" +
         (updateErrors_.empty() ? std::string() : "\n" + OneLine(updateErrors_.front().message)));
  Load(ProviderRef.DataSet.FetchAll());
}

// Posts a pending edit and drops earlier errors first. Writing back needs a table name from the
// query and at least one key column. When no transaction is running, one is started and ended
// here; a transaction the caller started is left to the caller. Any exception rolls back the
// transaction started here and rethrows with the log intact.
int TClientDataSet::ApplyUpdates(int maxErrors) {
  CheckActive();
  CheckBrowseMode();
  updateErrors_.clear();
  if (changeLog_.empty()) return 0;
  const std::string table = ProviderRef.DataSet.TableName();
  if (table.empty()) Fail("Unable to determine the table to update from the statement");
  if (std::none_of(fields_.begin(), fields_.end(), [](const TFieldDef& f) { return f.InKey; }))
    Fail("Unable to find record. No key specified");

  TSQLConnection& connection = ProviderRef.DataSet.SQLConnection;
  const bool own = !connection.InTransaction();
  if (own) connection.StartTransaction();
  std::vector<Change> refused;
  try {
    for (const Change& change : changeLog_) {
      std::string error;
      if (ApplyChange(connection.Transaction(), table, change, error)) continue;
      refused.push_back(change);
      TUpdateError e;
      for (std::size_t f = 0; f < fields_.size(); ++f)
        if (fields_[f].InKey) e.key.push_back(change.original[f]);
      e.message = error;
      updateErrors_.push_back(std::move(e));
    }
  } catch (const EDatabaseError& e) {
    if (own) connection.Rollback();
    if (e.LostConnection) connection.Close();
    throw;
  } catch (...) {
    if (own) connection.Rollback();
    throw;
  }
  // When refusals exceed maxErrors, the transaction started here is rolled back and the whole log
  // stays, so every row can be sent again; with maxErrors 0, one refusal means nothing is
  // committed. Otherwise only refused changes stay logged, and logged_ is rebuilt for their new
  // positions.
  const int errors = static_cast<int>(refused.size());
  if (maxErrors >= 0 && errors > maxErrors) {
    if (own) connection.Rollback();
    return errors;
  }
  if (own) connection.Commit();
  changeLog_ = std::move(refused);
  logged_.clear();
  for (std::size_t i = 0; i < changeLog_.size(); ++i) logged_[changeLog_[i].row] = i;
  return errors;
}

// Writes one changed row with a key-only UPDATE. False with `error` set when the
// server refuses it or no row matches its fetched key.
bool TClientDataSet::ApplyChange(FbTransaction& tr, const std::string& table, const Change& change,
                                 std::string& error) {
  // Sets only the columns that differ from the fetched row. Set values go into params first and
  // key values after, in the same order as their placeholders in the text. A null key is matched
  // with "is null" and takes no parameter.
  const Row& now = rows_[change.row];
  std::string sets, where;
  std::vector<FbValue> params;
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    if (now[f] == change.original[f]) continue;
    sets += (sets.empty() ? "" : ", ") + fields_[f].Name + " = ?";
    params.push_back(now[f]);
  }
  if (sets.empty()) return true;  // edited back to what the server holds
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    if (!fields_[f].InKey) continue;
    where += (where.empty() ? "" : " and ") + fields_[f].Name;
    if (change.original[f].null) {
      where += " is null";
    } else {
      where += " = ?";
      params.push_back(change.original[f]);
    }
  }
  try {
    FbStatement& statement =
        updates_.Get(ProviderRef.DataSet.SQLConnection, tr, "update " + table + " set " + sets + " where " + where);
    statement.Execute(tr, params);
    // Zero rows affected means the key values as fetched no longer match any row.
    if (statement.RowsAffected() > 0) return true;
    error = "Record not found or changed by another user";
  } catch (const EDatabaseError& e) {
    // A lost connection ends the whole apply; any other server error only marks this row refused,
    // with the server's message.
    if (e.LostConnection) throw;
    error = e.what();
  }
  return false;
}
