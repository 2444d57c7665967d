#pragma once
// Runs its query for a client dataset and turns the client's edits into statements.
#include <string>

#include "TSQLDataSet.h"

enum class TUpdateMode { upWhereAll, upWhereChanged, upWhereKeyOnly };

class TDataSetProvider {
 public:
  TDataSetProvider(std::string name, TSQLDataSet& dataSet, TUpdateMode mode = TUpdateMode::upWhereKeyOnly)
      : Name(std::move(name)), DataSet(dataSet), UpdateMode(mode) {}

  std::string Name;
  TSQLDataSet& DataSet;
  TUpdateMode UpdateMode;
};
