#include "capture/options/OptionTypes.h"

namespace dz {

int ReportFieldTextIndex(TReportField field) {
  const int bit = static_cast<int>(field);
  if (bit <= 5) return 38 + bit;              // Application
  if (bit <= 15) return 45 + (bit - 6);       // Exception
  if (bit <= 18) return 56 + (bit - 16);      // User: ID, Name, Email
  if (bit == 19) return 60;                   // Privileges
  if (bit == 20) return 59;                   // Company
  if (bit <= 24) return 62 + (bit - 21);      // Active Controls
  if (bit <= 35) return 67 + (bit - 25);      // Computer
  if (bit <= 40) return 79 + (bit - 36);      // Operating System
  if (bit <= 46) return 85 + (bit - 41);      // Network
  return 91;                                  // Custom Information
}

}  // namespace dz
