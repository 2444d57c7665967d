/*
 * Wraps Firebird client calls for attaching, creating and dropping databases and for transactions.
 * Each call fills an FbStatus, and Check turns a failure into EDatabaseError, marked when the
 * error code means the connection is gone. The attachment handle is reset to 0 whenever the server
 * no longer holds it, and both Attached and FbTransaction::Active depend on that.
 */
#include "FbAttachment.h"

#include <vector>

#include "EDatabaseError.h"
#include "Win1252.h"

std::string FbStatus::Message() const {
  const ISC_STATUS* p = vector;
  char buffer[1024];
  std::string text;
  // fb_interpret advances p through the status vector, giving one message per call until none is
  // left.
  while (fb_interpret(buffer, sizeof buffer, &p)) {
    if (!text.empty()) text += "\n";
    text += buffer;
  }
  return Win1252ToUtf8(text);
}

bool FbStatus::LostConnection() const {
  if (!Failed()) return false;
  // vector[1] is the first error code; only that code decides whether the connection counts as
  // lost.
  switch (vector[1]) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown:
    case isc_bad_db_handle:
      return true;
    default:
      return false;
  }
}

void FbStatus::Check() const {
  if (Failed()) throw EDatabaseError(Message(), LostConnection());
}

namespace {
void AddText(std::vector<char>& dpb, char tag, const std::string& value) {
  // Empty values are left out of the parameter buffer entirely.
  if (value.empty()) return;
  dpb.push_back(tag);
  dpb.push_back(static_cast<char>(value.size()));
  dpb.insert(dpb.end(), value.begin(), value.end());
}
}  // namespace

void FbAttachment::Attach(const FbAttachParams& params) {
  // A reused attachment first releases its earlier handle so that handle is not leaked.
  Detach();
  std::vector<char> dpb{isc_dpb_version1};
  AddText(dpb, isc_dpb_user_name, params.user);
  AddText(dpb, isc_dpb_password, params.password);
  AddText(dpb, isc_dpb_sql_role_name, params.role);
  AddText(dpb, isc_dpb_lc_ctype, params.charset);
  // The dialect cluster is tag, length 1, value.
  dpb.push_back(isc_dpb_sql_dialect);
  dpb.push_back(1);
  dpb.push_back(static_cast<char>(params.dialect));
  FbStatus status;
  std::string database = Utf8ToWin1252Lossy(params.database);
  isc_attach_database(status.vector, 0, database.c_str(), &handle_,
                      static_cast<short>(dpb.size()), dpb.data());
  if (status.Failed()) {
    // The handle is cleared before throwing, so Attached() reports false after a failed attach;
    // dialect_ is set only after success.
    handle_ = 0;
    status.Check();
  }
  dialect_ = params.dialect;
}

void FbAttachment::Detach() noexcept {
  if (!handle_) return;
  FbStatus status;
  isc_detach_database(status.vector, &handle_);
  // The detach status is ignored because this is called from the destructor and must not throw.
  handle_ = 0;  // a lost connection cannot be detached cleanly; forget it anyway
}

void FbAttachment::CreateDatabase(const std::string& createStatement, int dialect) {
  FbStatus status;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // Both handles start at 0 because CREATE DATABASE itself makes the attachment; the filled db
  // handle is detached next, and errors from that detach are ignored.
  isc_dsql_execute_immediate(status.vector, &db, &tr, 0, createStatement.c_str(),
                             static_cast<unsigned short>(dialect), nullptr);
  status.Check();
  FbStatus detach;
  isc_detach_database(detach.vector, &db);
}

void FbAttachment::DropDatabase() {
  FbStatus status;
  isc_drop_database(status.vector, &handle_);
  status.Check();
  // The handle is cleared only after a successful drop; on failure Check throws first and the
  // attachment keeps its handle.
  handle_ = 0;
}

void FbTransaction::Start(const FbTransactionParams& params) {
  // Starting an active transaction does nothing.
  if (handle_) return;
  std::vector<char> tpb{isc_tpb_version3, params.readOnly ? isc_tpb_read : isc_tpb_write};
  if (params.readCommitted) {
    tpb.push_back(isc_tpb_read_committed);
    tpb.push_back(isc_tpb_rec_version);
  } else {
    tpb.push_back(isc_tpb_concurrency);
  }
  tpb.push_back(params.wait ? isc_tpb_wait : isc_tpb_nowait);
  FbStatus status;
  isc_start_transaction(status.vector, &handle_, 1, attachment_.Handle(),
                        static_cast<unsigned short>(tpb.size()), tpb.data());
  if (status.Failed()) handle_ = 0;
  status.Check();
}

void FbTransaction::Commit() {
  if (!handle_) return;
  FbStatus status;
  isc_commit_transaction(status.vector, &handle_);
  // A failed commit is rolled back, which clears the handle, and the commit's own error is still
  // thrown.
  if (status.Failed()) Rollback();
  status.Check();
}

void FbTransaction::Rollback() noexcept {
  if (!handle_) return;
  FbStatus status;
  isc_rollback_transaction(status.vector, &handle_);
  handle_ = 0;
}
