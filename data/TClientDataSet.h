#pragma once
// An in-memory dataset: all rows of its provider's query, navigated, searched and
// edited in memory; edits go back to the server through ApplyUpdates.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FbTypes.h"
#include "StatementCache.h"
#include "TDataSetProvider.h"

class TClientDataSet;

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftString;
  int Size = 0;  // characters for text columns
  int Scale = 0;
  bool InKey = false;
};

// One column of the current row, addressed by name.
class TField {
 public:
  TField(TClientDataSet& owner, int index) : owner_(owner), index_(index) {}
  // The value as UTF-8 text; integers as decimal digits; empty for null.
  std::string AsString() const;
  // Writes the value (dataset in edit state); text longer than the column is cut.
  void SetAsString(const std::string& value);
  bool IsNull() const;
  void Clear();
  const TFieldDef& Def() const;

 private:
  TClientDataSet& owner_;
  int index_;
};

// One row refused by the server during ApplyUpdates.
struct TUpdateError {
  std::vector<FbValue> key;  // the row's key values as fetched
  std::string message;
};

// What a dataset tells the views bound to it.
enum class TDataEvent {
  deLayoutChange,  // opened, closed or rows replaced
  deRecordChange,  // another row became current
};

class TClientDataSet {
 public:
  enum class TState { dsInactive, dsBrowse, dsEdit };
  using TListener = std::function<void(TDataEvent)>;

  TClientDataSet(std::string name, TDataSetProvider& provider, std::string indexFieldName = {});

  std::string Name;
  TDataSetProvider& ProviderRef;
  std::string IndexFieldName;  // the search column; empty: rows stay in result order

  void Open();
  void Close();
  bool Active() const { return state_ != TState::dsInactive; }
  TState State() const { return state_; }

  int RecordCount() const;
  void First();
  void Next();
  bool Eof() const;
  int RecNo() const;  // 1-based position in index order, 0 when empty
  // Makes the row at 1-based position `recNo` of index order current.
  void SetRecNo(int recNo);

  // Find exact on the search column (case-sensitive); true when found.
  bool FindKey(const std::string& value);
  // Makes current the first row whose search value sorts at or after `value`.
  void FindNearest(const std::string& value);

  TField FieldByName(const std::string& name);
  const std::vector<TFieldDef>& FieldDefs() const { return fields_; }
  // The value of column `field` in the row at 0-based position `recNo` of index order.
  std::string ValueAt(int recNo, int field) const;

  void Edit();
  void Post();
  void Cancel();

  // Sends the change log to the server; returns the number of refused rows. With
  // maxErrors -1 every refusal is allowed and the rest is committed; otherwise more
  // than maxErrors refusals roll everything back.
  int ApplyUpdates(int maxErrors);
  int ChangeCount() const { return static_cast<int>(changeLog_.size()); }
  const std::vector<TUpdateError>& UpdateErrors() const { return updateErrors_; }

  // Runs the statement again; refused while changes are pending.
  void Refresh();

  // Views (grids) that follow the dataset; returns a handle for RemoveListener.
  int AddListener(TListener listener);
  void RemoveListener(int handle);

 private:
  friend class TField;
  using Row = std::vector<FbValue>;

  struct Change {
    int row;        // index into rows_
    Row original;   // the row as fetched
  };

  [[noreturn]] void Fail(const std::string& text) const;
  void Notify(TDataEvent event);
  void CheckActive() const;
  void CheckBrowseMode();
  int FieldIndex(const std::string& name) const;
  int SearchField() const;
  void Load(TFetchedData data);
  void BuildIndex();
  Row& CurrentRow();
  const FbValue& Value(int field) const;
  void SetValue(int field, FbValue value);
  std::string Encode(const std::string& utf8, const TFieldDef& def) const;
  bool ApplyChange(FbTransaction& tr, const std::string& table, const Change& change,
                   std::string& error);

  std::vector<TFieldDef> fields_;
  std::vector<Row> rows_;
  std::vector<int> order_;  // rows_ indices in index order
  int current_ = 0;         // position in order_
  bool eof_ = true;
  TState state_ = TState::dsInactive;
  Row editBuffer_;
  std::vector<Change> changeLog_;
  std::map<int, std::size_t> logged_;  // rows_ index -> position in changeLog_
  std::vector<TUpdateError> updateErrors_;
  std::map<int, TListener> listeners_;
  TStatementCache updates_{4};  // the key-only UPDATE is the same text for every row
  int nextListener_ = 0;
};
