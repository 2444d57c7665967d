#pragma once
// One prepared DSQL statement: text parameters in, typed columns out.
#include <ibase.h>

#include <vector>

#include "FbAttachment.h"
#include "FbTypes.h"

class FbStatement {
 public:
  explicit FbStatement(FbAttachment& attachment) : attachment_(attachment) {}
  FbStatement(const FbStatement&) = delete;
  FbStatement& operator=(const FbStatement&) = delete;
  ~FbStatement();

  // `sql` is Windows-1252 text.
  void Prepare(FbTransaction& transaction, const std::string& sql);
  const std::vector<FbColumn>& Columns() const { return columns_; }
  int ParamCount() const;
  bool ReturnsRows() const;

  // Every parameter is sent as text (Windows-1252 for text columns); the server
  // converts it to the parameter's type.
  void Execute(FbTransaction& transaction, const std::vector<FbValue>& params = {});
  // Next row of an executed select; false once all rows were read.
  bool Fetch(std::vector<FbValue>& row);
  // Rows changed by the last executed update, delete or insert.
  long RowsAffected();
  // Forgets the handle of a session that was closed, without freeing it.
  void Abandon() { handle_ = 0; cursorOpen_ = false; }

 private:
  struct Buffers {
    std::vector<char> area;            // the XSQLDA itself
    std::vector<std::vector<char>> data;
    std::vector<short> nulls;
    XSQLDA* Da() { return reinterpret_cast<XSQLDA*>(area.data()); }
    const XSQLDA* Da() const { return reinterpret_cast<const XSQLDA*>(area.data()); }
  };
  static void Allocate(Buffers& b, int count);
  void Describe(Buffers& b, bool input);
  void BindOutput();
  FbValue ReadColumn(int i);
  std::string ReadBlob(ISC_QUAD* id);
  void Free() noexcept;

  FbAttachment& attachment_;
  FbTransaction* transaction_ = nullptr;
  isc_stmt_handle handle_ = 0;
  int type_ = 0;
  bool cursorOpen_ = false;
  Buffers in_, out_;
  std::vector<FbColumn> columns_;
};
