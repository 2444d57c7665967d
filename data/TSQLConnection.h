#pragma once
// The database session: opens itself at first use with the settings in Params and
// runs statements, each in its own committed transaction unless one was started.
#include <memory>
#include <string>

#include "FbAttachment.h"
#include "EDatabaseError.h"
#include "FbStatement.h"
#include "TParams.h"

class TSQLConnection {
 public:
  explicit TSQLConnection(std::string name = "SQLConnection1") : Name(std::move(name)) {}
  TSQLConnection(const TSQLConnection&) = delete;
  TSQLConnection& operator=(const TSQLConnection&) = delete;
  ~TSQLConnection() { Close(); }

  std::string Name;
  std::string ConnectionName;
  std::string DriverName;
  std::string LibraryName;
  std::string GetDriverFunc;
  std::string VendorLib;
  bool LoginPrompt = false;
  TParams Params;

  bool Connected() const { return attachment_.Attached(); }
  // Connects with Params (Database, User_Name, Password, RoleName, ServerCharSet,
  // SQLDialect, WaitOnLocks, Interbase TransIsolation); raises the server's message.
  void Open();
  void Close() noexcept;

  bool InTransaction() const { return transaction_ && transaction_->Active(); }
  void StartTransaction();
  void Commit();
  void Rollback() noexcept;

  // Runs a complete statement (UTF-8 text, no parameters), committed when it
  // completes unless a transaction was started. Returns the rows it changed.
  long ExecuteDirect(const std::string& sql);

  // Runs `work` inside the started transaction, or in one of its own that is
  // committed on success and rolled back on failure.
  template <typename Work>
  auto InOwnOrActiveTransaction(Work&& work);

  // Runs a read (`work` gets the transaction) in the started transaction, or else in
  // the session's read-only read-committed transaction, which stays open between
  // reads: it sees every committed change, holds no locks and commits nothing.
  template <typename Work>
  auto InReadTransaction(Work&& work);

  // Counts openings and closings: statements prepared under another value belong to
  // a session that is gone.
  int Generation() const { return generation_; }

  FbAttachment& Attachment() { return attachment_; }
  // The started transaction; only valid while InTransaction().
  FbTransaction& Transaction() { return *transaction_; }

 private:
  FbTransactionParams TransactionParams() const;

  template <typename Work>
  auto Guarded(Work&& work);

  FbAttachment attachment_;
  std::unique_ptr<FbTransaction> transaction_;
  std::unique_ptr<FbTransaction> reads_;
  int generation_ = 0;
};

// A failure that means the server is gone closes the session, so that the next
// action connects again instead of failing on a dead handle.
template <typename Work>
auto TSQLConnection::Guarded(Work&& work) {
  if (!Connected()) Open();
  try {
    return work();
  } catch (const EDatabaseError& e) {
    if (e.LostConnection) Close();
    throw;
  }
}

template <typename Work>
auto TSQLConnection::InOwnOrActiveTransaction(Work&& work) {
  return Guarded([&] {
    if (InTransaction()) return work(*transaction_);
    FbTransaction own(attachment_);
    own.Start(TransactionParams());
    if constexpr (std::is_void_v<decltype(work(own))>) {
      work(own);
      own.Commit();
    } else {
      auto result = work(own);
      own.Commit();
      return result;
    }
  });
}

template <typename Work>
auto TSQLConnection::InReadTransaction(Work&& work) {
  return Guarded([&] {
    if (InTransaction()) return work(*transaction_);
    if (!reads_) {
      reads_ = std::make_unique<FbTransaction>(attachment_);
      reads_->Start({true, TransactionParams().wait, true});
    }
    return work(*reads_);
  });
}
