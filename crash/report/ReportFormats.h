#pragma once
// How dates and durations read in a report.
#include <ctime>
#include <string>

namespace dz {

// "Sat, 12 Dec 2026 14:30:05 +0100": English day and month, the local zone in whole hours.
std::string FormatReportDate(std::time_t moment);
// The zone text of an offset in hours: 0 -> "+0000", 2 -> "+0200", -10 -> "-1000".
std::string ZoneText(int hours);
// "1 day, 1 hour, 1 minute, 1 second": days, hours, minutes only when not zero, seconds always.
std::string FormatDuration(double days);
// "2026-12-12 14:30:05" in local time.
std::string FormatSortableTime(std::time_t moment);
// Upper-case hex with at least `digits` digits.
std::string HexText(unsigned long long value, int digits);
// Without leading and trailing spaces and tabs.
std::string TrimText(const std::string& text);

}  // namespace dz
