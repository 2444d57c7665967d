/*
 * Attaches to the database with the settings in Params. Keeps the started transaction, a separate
 * read transaction, and a generation counter that tells cached statements the session changed.
 */
#include "TSQLConnection.h"

#include <cstdlib>

#include "Win1252.h"

void TSQLConnection::Open() {
  if (Connected()) return;
  FbAttachParams p;
  p.database = Params.Value("Database");
  p.user = Params.Value("User_Name");
  p.password = Params.Value("Password");
  p.role = Params.Value("RoleName");
  p.charset = Params.Value("ServerCharSet");
  const std::string dialect = Params.Value("SQLDialect");
  // An empty SQLDialect means dialect 3; std::atoi turns other text into its leading number, or 0.
  p.dialect = dialect.empty() ? 3 : std::atoi(dialect.c_str());
  attachment_.Attach(p);
  ++generation_;
}

void TSQLConnection::Close() noexcept {
  transaction_.reset();  // rolls back what was not committed
  reads_.reset();
  // The generation rises on close only while attached, so closing twice counts once.
  if (attachment_.Attached()) ++generation_;
  attachment_.Detach();
}

FbTransactionParams TSQLConnection::TransactionParams() const {
  FbTransactionParams t;
  // Read committed is chosen when the setting is empty or "ReadCommited" in any case; waiting on
  // locks is off only for "False".
  t.readCommitted = SameText(Params.Value("Interbase TransIsolation"), "ReadCommited") ||
                    Params.Value("Interbase TransIsolation").empty();
  t.wait = !SameText(Params.Value("WaitOnLocks"), "False");
  return t;
}

void TSQLConnection::StartTransaction() {
  if (!Connected()) Open();
  if (InTransaction()) return;
  transaction_ = std::make_unique<FbTransaction>(attachment_);
  transaction_->Start(TransactionParams());
}

void TSQLConnection::Commit() {
  if (!InTransaction()) return;
  try {
    transaction_->Commit();
  } catch (const EDatabaseError& e) {
    transaction_.reset();
    // A failed commit also leaves no transaction, and a lost connection closes the session so the
    // next call attaches again.
    if (e.LostConnection) Close();
    throw;
  }
  transaction_.reset();
}

void TSQLConnection::Rollback() noexcept { transaction_.reset(); }

long TSQLConnection::ExecuteDirect(const std::string& sql) {
  auto text = Utf8ToWin1252(sql);
  if (!text) throw EDatabaseError("The statement holds characters the database cannot store: " + sql);
  return InOwnOrActiveTransaction([&](FbTransaction& tr) {
    FbStatement statement(attachment_);
    statement.Prepare(tr, *text);
    if (statement.ParamCount() > 0)
      throw EDatabaseError("A directly executed statement takes no parameters");
    statement.Execute(tr);
    // A statement that returns rows reports 0.
    return statement.ReturnsRows() ? 0L : statement.RowsAffected();
  });
}
