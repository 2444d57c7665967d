#pragma once
// A scratch pharmacy database on the local Firebird server, created with the real
// schema for one test process and dropped afterwards.
#include <string>

#include "TSQLConnection.h"
#include "UDM.h"

class TestDatabase {
 public:
  TestDatabase();   // creates the file and its tables
  ~TestDatabase();  // drops it
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // host:path to hand to a connection.
  const std::string& Database() const { return database_; }
  // A connection of its own, for setting up and checking rows behind the program's back.
  TSQLConnection& Admin() { return admin_; }
  // Points a data module at this database; everything else keeps the module's settings.
  void Attach(TDM& dm) const;
  // The value of the first column of the first row of `sql`, read through a fresh
  // transaction (UTF-8; empty for null or no row).
  std::string Scalar(const std::string& sql);

  static constexpr const char* Password = "quelbarin";

 private:
  std::string database_;
  TSQLConnection admin_;
};
