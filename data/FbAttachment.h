#pragma once
// Thin owners of the Firebird client library's attachment and transaction handles.
#include <ibase.h>

#include <string>

// The status vector of one call; Check() raises EDatabaseError with the server's text.
struct FbStatus {
  ISC_STATUS_ARRAY vector{};

  bool Failed() const { return vector[0] == 1 && vector[1] != 0; }
  std::string Message() const;
  // True when the failure means the connection to the server is gone.
  bool LostConnection() const;
  void Check() const;
};

struct FbAttachParams {
  std::string database;  // host:path or host:alias
  std::string user;
  std::string password;
  std::string role;
  std::string charset;   // connection character set, e.g. WIN1252
  int dialect = 3;
};

class FbAttachment {
 public:
  FbAttachment() = default;
  FbAttachment(const FbAttachment&) = delete;
  FbAttachment& operator=(const FbAttachment&) = delete;
  ~FbAttachment() { Detach(); }

  void Attach(const FbAttachParams& params);
  void Detach() noexcept;
  bool Attached() const { return handle_ != 0; }
  isc_db_handle* Handle() { return &handle_; }
  int Dialect() const { return dialect_; }

  // Runs CREATE DATABASE (which carries its own user and password) and detaches.
  static void CreateDatabase(const std::string& createStatement, int dialect);
  // Drops the database this attachment is attached to.
  void DropDatabase();

 private:
  isc_db_handle handle_ = 0;
  int dialect_ = 3;
};

struct FbTransactionParams {
  bool readCommitted = true;  // else snapshot
  bool wait = true;           // wait on lock conflicts
  bool readOnly = false;
};

class FbTransaction {
 public:
  explicit FbTransaction(FbAttachment& attachment) : attachment_(attachment) {}
  FbTransaction(const FbTransaction&) = delete;
  FbTransaction& operator=(const FbTransaction&) = delete;
  ~FbTransaction() { Rollback(); }

  void Start(const FbTransactionParams& params = {});
  void Commit();
  void Rollback() noexcept;
  bool Active() const { return handle_ != 0; }
  isc_tr_handle* Handle() { return &handle_; }
  FbAttachment& Attachment() { return attachment_; }

 private:
  FbAttachment& attachment_;
  isc_tr_handle handle_ = 0;
};
