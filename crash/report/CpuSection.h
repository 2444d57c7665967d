#pragma once
// The CPU section: the failing thread's registers and a dump of its stack beside the
// code at the failure address.
#include <string>

#include "capture/options/ModuleOptions.h"
#include "report/ReportSnapshot.h"

namespace dz {

std::string CpuSection(const TReportSnapshot& s, const TVaviroModuleOptions& o);

}  // namespace dz
