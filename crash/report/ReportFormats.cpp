/*
 * Formats the pieces of report text that are not tables. FormatReportDate writes English day and
 * month names with the local zone in whole hours. FormatDuration converts a day count to words.
 * The remaining helpers give a sortable local time, zero-padded upper-case hex and trimmed text.
 */
#include "report/ReportFormats.h"

#include <cmath>
#include <cstdio>

#include "platform/Text.h"

namespace dz {

std::string ZoneText(int hours) {
  std::string text = (hours < 0 ? "" : "+") + std::to_string(hours);
  // Pads a one-digit hour after its sign: "+2" becomes "+02" and then "+0200".
  if (text.size() == 2) text.insert(1, "0");
  return text + "00";
}

std::string FormatReportDate(std::time_t moment) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{}, utc{};
  localtime_r(&moment, &local);
  gmtime_r(&moment, &utc);
  // Local minus UTC, both read for the same moment, in hours rounded to the nearest.
  const double offset = std::difftime(timegm(&local), timegm(&utc)) / 3600.0;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s, %d %s %d %02d:%02d:%02d %s", days[local.tm_wday], local.tm_mday,
                months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                ZoneText(static_cast<int>(std::lround(offset))).c_str());
  return buffer;
}

std::string FormatDuration(double d) {
  // Whole seconds first: truncating each part of a floating day count would turn
  // 3661 seconds into "1 hour, 1 minute, 0 second".
  const auto total = static_cast<long long>(std::floor(d * 86400.0 + 1e-6));
  const long long days = total / 86400, hours = total % 86400 / 3600, minutes = total % 3600 / 60, seconds = total % 60;
  // Only counts above 1 get a plural, so a zero count reads "0 second".
  const auto part = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n > 1 ? "s" : ""); };
  std::string text;
  if (days) text += part(days, "day") + ", ";
  if (hours) text += part(hours, "hour") + ", ";
  if (minutes) text += part(minutes, "minute") + ", ";
  return text + part(seconds, "second");
}

std::string FormatSortableTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

std::string HexText(unsigned long long value, int digits) {
  char buffer[40];
  // Pads with zeros to at least `digits` digits and never cuts: HexText(255, 8) gives "000000FF".
  std::snprintf(buffer, sizeof buffer, "%0*llX", digits, value);
  return buffer;
}

std::string TrimText(const std::string& text) {
  return TrimBlanks(text, SpaceTab);
}

}  // namespace dz
