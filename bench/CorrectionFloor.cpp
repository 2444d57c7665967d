/*
 * Replays the window's batch correction straight on the Firebird client API and counts the orders
 * and rows it touches. TFloor owns one attachment and a status vector. Its reads_ transaction
 * serves every select and every prepare, while each order's updates get a write transaction of
 * their own. Area holds an XSQLDA with its column buffers: Prepare describes and binds it, Select
 * fetches into it, and Text turns a column into the text that Execute passes as an UPDATE
 * parameter. A failing call throws std::runtime_error with the server's messages joined by "; ".
 */
#include "CorrectionFloor.h"

#include <ibase.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "UDM.h"

namespace {
constexpr unsigned short Dialect = 3;

// Only a status vector whose first word is 1 and whose second is non-zero holds an error;
// fb_interpret walks it one message at a time.
void Check(const ISC_STATUS* status) {
  if (status[0] != 1 || status[1] == 0) return;
  std::string text;
  char buffer[512];
  const ISC_STATUS* p = status;
  while (fb_interpret(buffer, sizeof buffer, &p)) text += (text.empty() ? "" : "; ") + std::string(buffer);
  throw std::runtime_error(text);
}

// An XSQLDA with room for `count` columns, its buffers and null flags.
struct Area {
  explicit Area(int count) : bytes(XSQLDA_LENGTH(count), 0) {
    Da()->version = SQLDA_VERSION1;
    Da()->sqln = static_cast<short>(count);
  }
  XSQLDA* Da() { return reinterpret_cast<XSQLDA*>(bytes.data()); }

  // Gives every described column a buffer (done once per prepare).
  void Bind() {
    XSQLDA* da = Da();
    data.resize(da->sqld);
    nulls.resize(da->sqld);
    for (int i = 0; i < da->sqld; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      // A VARYING column carries a two-byte length before its text, so a VARCHAR(20) gets 22
      // bytes.
      const std::size_t size = (v.sqltype & ~1) == SQL_VARYING ? v.sqllen + sizeof(short) : v.sqllen;
      data[i].resize(size);
      v.sqldata = data[i].data();
      v.sqlind = &nulls[i];
      // Setting the null bit makes every column nullable, so each one gets a null flag in
      // nulls[i].
      v.sqltype |= 1;
    }
  }

  // Column `i` of the fetched row as the text an UPDATE parameter carries.
  std::string Text(int i) {
    const XSQLVAR& v = Da()->sqlvar[i];
    switch (v.sqltype & ~1) {
      case SQL_VARYING: {
        short length;
        std::memcpy(&length, v.sqldata, sizeof length);
        return std::string(v.sqldata + sizeof length, length);
      }
      case SQL_TEXT: return std::string(v.sqldata, v.sqllen);
      case SQL_SHORT: return std::to_string(*reinterpret_cast<const short*>(v.sqldata));
      case SQL_LONG: return std::to_string(*reinterpret_cast<const ISC_LONG*>(v.sqldata));
      default: throw std::runtime_error("unexpected key column type");
    }
  }

  std::vector<char> bytes;
  std::vector<std::vector<char>> data;
  std::vector<short> nulls;
};

class TFloor {
 public:
  explicit TFloor(const std::string& database) {
    std::vector<char> dpb{isc_dpb_version1};
    // Each entry is its tag, one length byte and the value: the user name becomes the tag, 6, then
    // its six letters.
    auto add = [&](char tag, const std::string& value) {
      dpb.push_back(tag);
      dpb.push_back(static_cast<char>(value.size()));
      dpb.insert(dpb.end(), value.begin(), value.end());
    };
    add(isc_dpb_user_name, "sysdba");
    add(isc_dpb_password, "quelbarin");
    add(isc_dpb_lc_ctype, "WIN1252");
    isc_attach_database(status_, 0, database.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data());
    Check(status_);
  }
  // Commits the read transaction if it is still open, then detaches; neither status is checked, so
  // the destructor never throws.
  ~TFloor() {
    if (reads_) isc_commit_transaction(status_, &reads_);
    isc_detach_database(status_, &db_);
  }

  isc_tr_handle Start(bool readOnly) {
    isc_tr_handle tr = 0;
    // Read committed with record versions lets the read transaction see what each order's write
    // transaction commits, which the re-read after writing relies on.
    char tpb[] = {isc_tpb_version3, static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write),
                  isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
    isc_start_transaction(status_, &tr, 1, &db_, sizeof tpb, tpb);
    Check(status_);
    return tr;
  }

  // Prepares `sql` into a new handle; `out` receives the columns.
  isc_stmt_handle Prepare(isc_tr_handle& tr, const std::string& sql, Area& out) {
    isc_stmt_handle st = 0;
    isc_dsql_allocate_statement(status_, &db_, &st);
    Check(status_);
    isc_dsql_prepare(status_, &tr, &st, 0, sql.c_str(), Dialect, out.Da());
    Check(status_);
    // Area(64) has room for 64 columns; a wider select is refused here, before Bind would index
    // past sqln.
    if (out.Da()->sqld > out.Da()->sqln) throw std::runtime_error("too many columns");
    out.Bind();
    return st;
  }

  // Runs a select and calls `row` for each fetched row.
  template <typename Row>
  void Select(isc_tr_handle& tr, isc_stmt_handle& st, Area& out, Row&& row) {
    isc_dsql_execute(status_, &tr, &st, Dialect, nullptr);
    Check(status_);
    while (isc_dsql_fetch(status_, &st, Dialect, out.Da()) == 0) row();
    // Fetch status 100 is the end of the cursor and is checked against the all-zero ok_; any other
    // code throws.
    Check(status_[1] == 100 ? ok_ : status_);
    // DSQL_close only closes the cursor, so the statement stays prepared and can be executed
    // again, as the re-read does.
    isc_dsql_free_statement(status_, &st, DSQL_close);
  }

  void Execute(isc_tr_handle& tr, isc_stmt_handle& st, std::vector<std::string>& params, Area& in) {
    XSQLDA* da = in.Da();
    da->sqld = static_cast<short>(params.size());
    in.nulls.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      XSQLVAR& v = da->sqlvar[i];
      v.sqltype = SQL_TEXT | 1;
      v.sqlsubtype = 0;
      v.sqlscale = 0;
      v.sqllen = static_cast<short>(params[i].size());
      // Every parameter goes as nullable text with a zero null flag, and sqldata points into
      // params[i], so params is non-const and must outlive the execute.
      v.sqldata = params[i].data();
      v.sqlind = &in.nulls[i];
    }
    isc_dsql_execute(status_, &tr, &st, Dialect, da);
    Check(status_);
  }

  void Commit(isc_tr_handle& tr) {
    isc_commit_transaction(status_, &tr);
    Check(status_);
  }
  void Drop(isc_stmt_handle& st) { isc_dsql_free_statement(status_, &st, DSQL_drop); }

  isc_tr_handle reads_ = 0;

 private:
  ISC_STATUS_ARRAY status_{};
  ISC_STATUS_ARRAY ok_{};
  isc_db_handle db_ = 0;
};

std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    // Doubles each single quote so the text stays one SQL literal: O'Neil becomes O''Neil.
    if (c == '\'') out += '\'';
  }
  return out;
}
}  // namespace

TFloorRun RunCorrectionFloor(const std::string& database, const std::string& materia, const std::string& de,
                             const std::string& ate, const std::string& lote, const std::string& fornecedor) {
  TFloor floor(database);
  floor.reads_ = floor.Start(true);
  TFloorRun run;

  Area orderColumns(64);
  isc_stmt_handle orders = floor.Prepare(floor.reads_,
                                         std::string("Select ") + ColunasPedidos + " from PEDIDOS where DATAPEDIDO >= '" +
                                             de + "' and  DATAPEDIDO <= '" + ate + "'",
                                         orderColumns);
  std::vector<std::pair<std::string, std::string>> keys;
  floor.Select(floor.reads_, orders, orderColumns, [&] { keys.emplace_back(orderColumns.Text(0), orderColumns.Text(1)); });
  floor.Drop(orders);

  Area none(1), updateParams(6);
  // Prepared once under the read transaction and executed for every row; Execute passes the
  // order's write transaction each time.
  isc_stmt_handle update = floor.Prepare(
      floor.reads_,
      "update COMPEDID set LOTE = ?, FORNECEDOR = ? where ESTACAO = ? and NPEDIDO = ? and NFORMULA = ? and COMPONENTE = ?",
      none);
  Area rows(64);
  std::vector<std::vector<std::string>> changes;
  for (const auto& [estacao, npedido] : keys) {
    ++run.orders;
    isc_stmt_handle components = floor.Prepare(
        floor.reads_,
        std::string("Select ") + ColunasCompedid + " from COMPEDID where ESTACAO = '" + Quoted(estacao) +
            "' and NPEDIDO = " + npedido + " and COMPONENTE = '" + Quoted(materia) + "'",
        rows);
    changes.clear();
    floor.Select(floor.reads_, components, rows, [&] {
      // The six texts follow the placeholders: the new batch and supplier, then columns 0 to 3 of
      // the fetched row for ESTACAO, NPEDIDO, NFORMULA and COMPONENTE.
      changes.push_back({lote, fornecedor, rows.Text(0), rows.Text(1), rows.Text(2), rows.Text(3)});
    });
    if (!changes.empty()) {
      // Rows are written only after the select has closed its cursor, in one transaction committed
      // before the next order is read.
      isc_tr_handle writes = floor.Start(false);
      for (auto& params : changes) floor.Execute(writes, update, params, updateParams);
      floor.Commit(writes);
      run.rows += static_cast<int>(changes.size());
      floor.Select(floor.reads_, components, rows, [] {});  // the re-read after writing back
    }
    floor.Drop(components);
  }
  floor.Drop(update);
  return run;
}
