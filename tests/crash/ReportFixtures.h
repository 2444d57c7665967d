#pragma once
// Report fixtures shared by the report tests.
#include <string>
#include <vector>

#include "report/SystemInformation.h"

using namespace dz;

// Every catalogue item with the value "v" + its number; group 4 hidden as a whole.
inline std::vector<TGeneralItem> FixedItems(bool hideActiveControls = false) {
  std::vector<TGeneralItem> items;
  for (const TCatalogueItem& c : GeneralCatalogue()) {
    TGeneralItem item;
    item.number = c.number;
    item.caption = c.caption;
    item.header = c.bit < 0;
    item.value = "v" + item.number;
    item.visible = !(hideActiveControls && item.number.rfind("4.", 0) == 0);
    items.push_back(item);
  }
  return items;
}
