#pragma once
// The facts of the report's General section: the item catalogue and its values.
#include <ctime>
#include <string>
#include <vector>

#include "capture/engine/FailureTypes.h"
#include "capture/options/OptionTypes.h"
#include "platform/SystemProbes.h"

namespace dz {

struct TCatalogueItem {
  const char* number;  // "1" for a group header, "1.1" for an item
  int caption;         // index into the options' texts
  int bit;             // ReportFields bit, -1 for a group header
};
const std::vector<TCatalogueItem>& GeneralCatalogue();

struct TGeneralInput {
  std::time_t startTime = 0;
  std::time_t failureTime = 0;
  std::uintptr_t failureAddress = 0;
  const TFailureObject* failure = nullptr;
  std::string exceptionId;
  std::string focusClass, focusText;
  const TVaviroModuleInfo* reportingModule = nullptr;
  std::string lastEmail;
  TReportFields fields = TReportFields(TReportFields::Mask);
  bool desktopProgram = true;
};

struct TGeneralItem {
  std::string number;
  int caption = 0;
  bool header = false;
  bool visible = true;
  std::string value;
};

// Every item in catalogue order with its value; hidden items keep their number.
std::vector<TGeneralItem> GatherGeneralItems(const TGeneralInput& input);

// Items 7.1-7.6: IP address, mask, gateway, DNS 1, DNS 2, DHCP, one piece per adapter.
std::vector<std::string> NetworkTexts(const std::vector<probes::TAdapter>& adapters);

// Items 2.5 and 2.6.
std::string ExceptionTypeText(const TFailureObject* failure);
std::string ExceptionMessageText(const TFailureObject* failure);

// Runs of characters below 32 folded into one space.
std::string FoldControlCharacters(const std::string& text);

// The command line's parameters (everything after the program).
std::string ProgramParameters();

}  // namespace dz
