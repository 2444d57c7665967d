#pragma once
// The Assembler section: the code around the failure address with the location of
// each stretch of it.
#include <string>

#include "report/ReportSnapshot.h"

namespace dz {

// The listing, lines ending with CR LF; empty without code to show.
std::string AssemblerListing(const TReportSnapshot& s);
// The heading: caption, ":" , CR LF and a rule as long as the caption + 1 or the longest line.
std::string AssemblerHeading(const std::string& caption, const std::string& listing);

}  // namespace dz
