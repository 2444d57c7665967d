/*
 * Runs one Firebird DSQL statement. Prepare allocates the handle, describes the output and input
 * areas, growing each until it fits, reads the statement type and points every output column at
 * its own buffer. Execute binds every parameter as text and opens a cursor for selects. Fetch
 * decodes each column into text through ReadColumn, which also reads blobs in the transaction of
 * the last Execute. Prepare must come before Execute, and Execute before Fetch or RowsAffected.
 */
#include "FbStatement.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "EDatabaseError.h"

namespace {

TFieldType TypeOf(const XSQLVAR& v) {
  // The low bit of sqltype is the nullable flag, so it is masked off before the type is matched.
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING: return TFieldType::ftString;
    // Any nonzero scale makes an integer column a scaled decimal.
    case SQL_SHORT: return v.sqlscale ? TFieldType::ftBCD : TFieldType::ftSmallint;
    case SQL_LONG: return v.sqlscale ? TFieldType::ftBCD : TFieldType::ftInteger;
    case SQL_INT64: return v.sqlscale ? TFieldType::ftBCD : TFieldType::ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE: return TFieldType::ftFloat;
    case SQL_TYPE_DATE: return TFieldType::ftDate;
    case SQL_TYPE_TIME: return TFieldType::ftTime;
    case SQL_TIMESTAMP: return TFieldType::ftTimeStamp;
    case SQL_BLOB: return TFieldType::ftBlob;
    case SQL_BOOLEAN: return TFieldType::ftBoolean;
    default: throw EDatabaseError("Unsupported column type " + std::to_string(v.sqltype & ~1));
  }
}

std::size_t StorageSize(const XSQLVAR& v) {
  // A VARYING value is preceded by a two-byte length.
  return (v.sqltype & ~1) == SQL_VARYING ? v.sqllen + sizeof(short) : v.sqllen;
}

// A scaled integer as decimal text without trailing zeros after the point.
std::string ScaledText(long long value, int scale) {
  // Negating through unsigned long long keeps the smallest long long representable.
  std::string digits = std::to_string(value < 0 ? -(unsigned long long)value : (unsigned long long)value);
  if (scale < 0) {
    std::size_t places = static_cast<std::size_t>(-scale);
    // Leading zeros make room for the point; for example, value 5 with scale -3 becomes "0005",
    // then "0.005".
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  } else if (scale > 0 && value != 0) {
    // A positive scale appends zeros, so 7 with scale 2 gives "700", while 0 stays "0".
    digits.append(static_cast<std::size_t>(scale), '0');
  }
  return (value < 0 ? "-" : "") + digits;
}

std::string FloatText(double value) {
  char buffer[64];
  // to_chars writes the shortest text that reads back to the same double and always uses '.',
  // whatever the locale.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string DateText(const tm& t) {
  char buffer[32];
  // tm counts years from 1900 and months from 0.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buffer;
}

std::string TimeText(const tm& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}
}  // namespace

FbStatement::~FbStatement() { Free(); }

void FbStatement::Free() noexcept {
  if (!handle_) return;
  FbStatus status;
  // DSQL_drop releases the statement itself, so any cursor goes with it.
  isc_dsql_free_statement(status.vector, &handle_, DSQL_drop);
  handle_ = 0;
  cursorOpen_ = false;
}

void FbStatement::Allocate(Buffers& b, int count) {
  // At least one entry is always allocated; the area is zero-filled and sqln records its capacity.
  if (count < 1) count = 1;
  b.area.assign(XSQLDA_LENGTH(count), 0);
  b.Da()->version = SQLDA_VERSION1;
  b.Da()->sqln = static_cast<short>(count);
}

void FbStatement::Describe(Buffers& b, bool input) {
  for (int pass = 0; pass < 2; ++pass) {
    FbStatus status;
    if (input)
      isc_dsql_describe_bind(status.vector, &handle_, 1, b.Da());
    else
      isc_dsql_describe(status.vector, &handle_, 1, b.Da());
    status.Check();
    // sqld is the number of entries the statement needs; when it exceeds the capacity, the area is
    // rebuilt at that size and the second pass fits.
    if (b.Da()->sqld <= b.Da()->sqln) return;
    Allocate(b, b.Da()->sqld);
  }
}

void FbStatement::Prepare(FbTransaction& transaction, const std::string& sql) {
  Free();
  FbStatus status;
  isc_dsql_allocate_statement(status.vector, attachment_.Handle(), &handle_);
  status.Check();
  Allocate(out_, 1);
  isc_dsql_prepare(status.vector, transaction.Handle(), &handle_, 0, sql.c_str(),
                   static_cast<unsigned short>(attachment_.Dialect()), out_.Da());
  if (status.Failed()) {
    // The handle is freed so that a failed prepare leaves no statement behind.
    Free();
    status.Check();
  }
  Describe(out_, false);
  Allocate(in_, 1);
  Describe(in_, true);

  char item = isc_info_sql_stmt_type;
  char info[16];
  isc_dsql_sql_info(status.vector, &handle_, 1, &item, sizeof info, info);
  status.Check();
  // The reply is tag, two-byte length, then a value of that length starting at info + 3; an
  // unexpected tag leaves type 0, so ReturnsRows is false.
  type_ = info[0] == isc_info_sql_stmt_type ? isc_vax_integer(info + 3, isc_vax_integer(info + 1, 2)) : 0;
  BindOutput();
}

void FbStatement::BindOutput() {
  XSQLDA* da = out_.Da();
  columns_.clear();
  // Each sqldata points into these buffers, so they must not be resized until the next BindOutput.
  out_.data.assign(da->sqld, {});
  out_.nulls.assign(da->sqld, 0);
  for (int i = 0; i < da->sqld; ++i) {
    XSQLVAR& v = da->sqlvar[i];
    FbColumn c;
    c.name.assign(v.aliasname, v.aliasname_length);
    c.type = TypeOf(v);
    c.size = v.sqllen;
    // Firebird stores the number of decimal digits as a negative sqlscale; the sign is flipped
    // here.
    c.scale = -v.sqlscale;
    // nullable is taken before the flag is forced on below.
    c.nullable = v.sqltype & 1;
    columns_.push_back(c);
    out_.data[i].assign(StorageSize(v), 0);
    v.sqldata = out_.data[i].data();
    v.sqlind = &out_.nulls[i];
    // With the flag set, the server fills sqlind for every column, and ReadColumn depends on that
    // to detect nulls.
    v.sqltype |= 1;  // always receive the null indicator
  }
}

int FbStatement::ParamCount() const {
  // Before any Prepare the input area is empty, so the count is 0.
  return in_.area.empty() ? 0 : in_.Da()->sqld;
}

bool FbStatement::ReturnsRows() const {
  return type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd;
}

void FbStatement::Execute(FbTransaction& transaction, const std::vector<FbValue>& params) {
  if (cursorOpen_) {
    FbStatus close;
    // DSQL_close ends the earlier cursor but keeps the statement prepared, so it can be executed
    // again.
    isc_dsql_free_statement(close.vector, &handle_, DSQL_close);
    cursorOpen_ = false;
  }
  XSQLDA* in = in_.Da();
  if (static_cast<int>(params.size()) != in->sqld)
    throw EDatabaseError("Statement expects " + std::to_string(in->sqld) + " parameters, got " +
                         std::to_string(params.size()));
  in_.nulls.assign(in->sqld, 0);
  for (int i = 0; i < in->sqld; ++i) {
    XSQLVAR& v = in->sqlvar[i];
    const int described = v.sqltype & ~1;
    // The described subtype is kept only for text parameters.
    if (described != SQL_TEXT && described != SQL_VARYING) v.sqlsubtype = 0;
    v.sqltype = SQL_TEXT | 1;
    v.sqlscale = 0;
    v.sqllen = static_cast<short>(params[i].data.size());
    // Parameters point straight at the caller's bytes, so params must stay alive until this call
    // returns.
    v.sqldata = const_cast<char*>(params[i].data.data());
    in_.nulls[i] = params[i].null ? -1 : 0;
    v.sqlind = &in_.nulls[i];
  }
  FbStatus status;
  // Stored so that ReadBlob can open blobs of the fetched rows in this same transaction.
  transaction_ = &transaction;
  // An executed procedure returns its single output row directly into out_ through execute2; no
  // cursor is opened for it.
  if (type_ == isc_info_sql_stmt_exec_procedure)
    isc_dsql_execute2(status.vector, transaction.Handle(), &handle_,
                      static_cast<unsigned short>(attachment_.Dialect()), in->sqld ? in : nullptr,
                      out_.Da()->sqld ? out_.Da() : nullptr);
  else
    isc_dsql_execute(status.vector, transaction.Handle(), &handle_,
                     static_cast<unsigned short>(attachment_.Dialect()), in->sqld ? in : nullptr);
  status.Check();
  cursorOpen_ = ReturnsRows();
}

bool FbStatement::Fetch(std::vector<FbValue>& row) {
  if (!cursorOpen_) return false;
  FbStatus status;
  ISC_STATUS rc = isc_dsql_fetch(status.vector, &handle_,
                                 static_cast<unsigned short>(attachment_.Dialect()), out_.Da());
  // 100 means no more rows; the cursor is closed so that a later Fetch returns false without
  // calling the server.
  if (rc == 100) {
    isc_dsql_free_statement(status.vector, &handle_, DSQL_close);
    cursorOpen_ = false;
    return false;
  }
  status.Check();
  row.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) row[i] = ReadColumn(static_cast<int>(i));
  return true;
}

FbValue FbStatement::ReadColumn(int i) {
  const XSQLVAR& v = out_.Da()->sqlvar[i];
  if (out_.nulls[i] < 0) return FbValue::Null();
  const char* d = v.sqldata;
  switch (v.sqltype & ~1) {
    // All sqllen bytes are returned, so a fixed-length value keeps its padding.
    case SQL_TEXT: return FbValue::Of(std::string(d, v.sqllen));
    case SQL_VARYING: {
      short length;
      // memcpy reads the length prefix without assuming the buffer is aligned for a short.
      std::memcpy(&length, d, sizeof length);
      return FbValue::Of(std::string(d + sizeof(short), length));
    }
    case SQL_SHORT: return FbValue::Of(ScaledText(*reinterpret_cast<const short*>(d), v.sqlscale));
    case SQL_LONG: return FbValue::Of(ScaledText(*reinterpret_cast<const ISC_LONG*>(d), v.sqlscale));
    case SQL_INT64: return FbValue::Of(ScaledText(*reinterpret_cast<const ISC_INT64*>(d), v.sqlscale));
    case SQL_FLOAT: return FbValue::Of(FloatText(*reinterpret_cast<const float*>(d)));
    case SQL_DOUBLE: return FbValue::Of(FloatText(*reinterpret_cast<const double*>(d)));
    case SQL_BOOLEAN: return FbValue::Of(*d ? "True" : "False");
    case SQL_TYPE_DATE: {
      tm t{};
      isc_decode_sql_date(reinterpret_cast<const ISC_DATE*>(d), &t);
      return FbValue::Of(DateText(t));
    }
    case SQL_TYPE_TIME: {
      tm t{};
      isc_decode_sql_time(reinterpret_cast<const ISC_TIME*>(d), &t);
      return FbValue::Of(TimeText(t));
    }
    case SQL_TIMESTAMP: {
      tm t{};
      isc_decode_timestamp(reinterpret_cast<const ISC_TIMESTAMP*>(d), &t);
      // The timestamp becomes "YYYY-MM-DD HH:MM:SS"; tm has no fraction of a second, so none is
      // kept.
      return FbValue::Of(DateText(t) + " " + TimeText(t));
    }
    case SQL_BLOB: return FbValue::Of(ReadBlob(reinterpret_cast<ISC_QUAD*>(const_cast<char*>(d))));
    default: return FbValue::Null();
  }
}

std::string FbStatement::ReadBlob(ISC_QUAD* id) {
  FbStatus status;
  isc_blob_handle blob = 0;
  isc_open_blob2(status.vector, attachment_.Handle(), transaction_->Handle(), &blob, id, 0, nullptr);
  status.Check();
  std::string bytes;
  char segment[16384];
  for (;;) {
    unsigned short length = 0;
    ISC_STATUS rc = isc_get_segment(status.vector, &blob, &length, sizeof segment, segment);
    // A full segment returns 0 and a partly read segment returns isc_segment; both are appended,
    // and any other result ends the loop.
    if (rc != 0 && status.vector[1] != isc_segment) break;
    bytes.append(segment, length);
  }
  // Reaching the end of the blob is the only normal exit; anything else is thrown, but only after
  // the blob is closed.
  const bool failed = status.vector[1] != isc_segstr_eof;
  FbStatus closing;
  isc_close_blob(closing.vector, &blob);
  if (failed) status.Check();
  return bytes;
}

long FbStatement::RowsAffected() {
  char item = isc_info_sql_records;
  char info[64];
  FbStatus status;
  isc_dsql_sql_info(status.vector, &handle_, 1, &item, sizeof info, info);
  status.Check();
  // The reply is tag, two-byte length, then groups of kind, two-byte length and value, ending with
  // isc_info_end.
  if (info[0] != isc_info_sql_records) return 0;
  long total = 0;
  const char* p = info + 3;
  while (*p != isc_info_end && p < info + sizeof info) {
    char kind = *p++;
    short length = static_cast<short>(isc_vax_integer(p, 2));
    p += 2;
    long count = isc_vax_integer(p, length);
    p += length;
    // Only update, delete and insert counts are added; the select count is skipped.
    if (kind == isc_info_req_update_count || kind == isc_info_req_delete_count ||
        kind == isc_info_req_insert_count)
      total += count;
  }
  return total;
}
