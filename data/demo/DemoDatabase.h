#pragma once
// Creating the pharmacy database and filling it with synthetic but realistic data.
#include <functional>
#include <string>

#include "TSQLConnection.h"

struct DemoDatabaseOptions {
  std::string database;  // host:path of the file to create
  std::string user = "SYSDBA";
  std::string password = "quelbarin";
  int orders = 2000;     // number of orders; the other tables scale with it
  unsigned seed = 20261212;
};

// Creates the database file with dialect 3 and WIN1252 as its default character set.
void CreateEmptyDatabase(const DemoDatabaseOptions& options);

// Creates the four tables and their indexes on an open connection.
void CreateSchema(TSQLConnection& connection);

// Fills the tables; `progress` is told the orders written so far.
void FillDemoData(TSQLConnection& connection, const DemoDatabaseOptions& options,
                  const std::function<void(int done, int total)>& progress = {});

// Parameters that connect the program's connection class to `database`.
void ConnectTo(TSQLConnection& connection, const DemoDatabaseOptions& options);
