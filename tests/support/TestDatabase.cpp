/*
 * Gives each test process a database file of its own. The constructor makes the file at a fresh
 * path, opens the admin connection on it and lays down the schema; the destructor reopens that
 * connection and drops the file. Attach and Scalar work on the same path and connection.
 */
#include "TestDatabase.h"

#include <unistd.h>

#include <atomic>

#include "DemoDatabase.h"
#include "TClientDataSet.h"
#include "TSQLDataSet.h"

namespace {
std::string NewPath() {
  // The process id plus this counter keep paths apart between instances in one process and between
  // processes.
  static std::atomic<int> counter{0};
  return "/tmp/corrigelotes-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".fdb";
}
}  // namespace

TestDatabase::TestDatabase() : database_("127.0.0.1:" + NewPath()) {
  DemoDatabaseOptions options;
  options.database = database_;
  options.password = Password;
  CreateEmptyDatabase(options);
  ConnectTo(admin_, options);
  CreateSchema(admin_);
}

TestDatabase::~TestDatabase() {
  try {
    // Closing and reopening gives a fresh attachment for the drop; failures are swallowed so a
    // destructor never throws.
    admin_.Close();
    admin_.Open();
    admin_.Attachment().DropDatabase();
  } catch (...) {
    // a test that broke the server leaves the scratch file behind; nothing else to do
  }
}

void TestDatabase::Attach(TDM& dm) const {
  dm.SQLConnection1.Close();
  dm.SQLConnection1.Params.SetValue("Database", database_);
}

std::string TestDatabase::Scalar(const std::string& sql) {
  TSQLDataSet query("Scalar", admin_);
  query.CommandText = sql;
  TDataSetProvider provider("ScalarProvider", query);
  TClientDataSet data("ScalarData", provider);
  data.Open();
  // No row and no column both give the empty string, the same result as a null value.
  if (data.RecordCount() == 0 || data.FieldDefs().empty()) return {};
  return data.ValueAt(0, 0);
}
