#pragma once
// Links a grid to a client dataset: the grid shows the dataset's rows and its
// current row is the dataset's current row.
#include <string>

#include "TClientDataSet.h"

struct TDataSource {
  std::string Name;
  TClientDataSet& DataSet;
};
