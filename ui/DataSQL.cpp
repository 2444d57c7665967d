/*
 * Turns a date typed in a box into the month/day/year text a statement carries, and doubles quotes
 * for string literals. ReadDate does the parsing for both StrToDate and DataSQL: three numbers of
 * up to four digits joined by the format's separator, a short year placed in a window around the
 * current year, then a calendar check that throws EConvertError. FromStrftime derives the order
 * and separator the parsing follows.
 */
#include "DataSQL.h"

#include <langinfo.h>

#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>

// Holds DMY with '/' until something assigns it; the one-argument DataSQL reads it on every call.
TFormatSettings FormatSettings;

TFormatSettings TFormatSettings::FromStrftime(const std::string& format) {
  TFormatSettings f;
  std::string order;
  bool separatorFound = false;
  // Only the first non-alphanumeric, non-blank character after a field has begun becomes the
  // separator: "%d.%m.%Y" gives order "dmy" and '.', hence DMY.
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      char c = format[++i];
      while ((c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0') && i + 1 < format.size()) c = format[++i];
      if (c == 'D') return {TDateOrder::MDY, '/'};
      if (c == 'F') return {TDateOrder::YMD, '-'};
      if (c == 'd' || c == 'e') order += 'd';
      if (c == 'm') order += 'm';
      if (c == 'y' || c == 'Y' || c == 'C') order += 'y';
    } else if (!separatorFound && !order.empty() && !std::isalnum(static_cast<unsigned char>(format[i])) &&
               format[i] != ' ') {
      f.DateSeparator = format[i];
      separatorFound = true;
    }
  }
  // "%Y-%m-%d" yields "ymd" and so YMD; any order not opening with "md" or "y" falls back to DMY.
  if (order.rfind("md", 0) == 0) f.DateOrder = TDateOrder::MDY;
  else if (order.rfind("y", 0) == 0) f.DateOrder = TDateOrder::YMD;
  else f.DateOrder = TDateOrder::DMY;
  return f;
}

TFormatSettings TFormatSettings::FromLocale() {
  const char* format = nl_langinfo(D_FMT);
  // A null result falls back to "%m/%d/%y", which gives MDY with '/'.
  return FromStrftime(format ? format : "%m/%d/%y");
}

namespace {
[[noreturn]] void NotADate(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid date and time");
}

void SkipBlanks(const std::string& s, std::size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

// One number of at most 4 digits; its digit count goes to `digits`.
bool Number(const std::string& s, std::size_t& i, int& value, int& digits) {
  SkipBlanks(s, i);
  value = 0;
  digits = 0;
  // Reading stops after a fifth digit, so a five-digit number fails the check below instead of
  // overflowing the int.
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < 5) {
    value = value * 10 + (s[i++] - '0');
    ++digits;
  }
  return digits > 0 && digits <= 4;
}

bool Separator(const std::string& s, std::size_t& i, char separator) {
  SkipBlanks(s, i);
  if (i >= s.size() || s[i] != separator) return false;
  ++i;
  return true;
}

int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Rounds toward minus infinity for positive b: FloorDiv(-7, 100) is -1, where -7 / 100 would give
// 0.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int CurrentYear() {
  // The day comes from system_clock, so this is the year of the UTC date.
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  return static_cast<int>(today.year());
}
}  // namespace

namespace {
// StrToDate, also telling how many digits the year was typed with.
TDate ReadDate(const std::string& text, const TFormatSettings& format, int currentYear, int& yearDigits) {
  int n[3], digits[3];
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !Separator(text, i, format.DateSeparator)) NotADate(text);
    if (!Number(text, i, n[k], digits[k])) NotADate(text);
  }
  SkipBlanks(text, i);
  if (i != text.size()) NotADate(text);

  using O = TFormatSettings::TDateOrder;
  // Position of each field among the three numbers: for MDY the year is the third, the month the
  // first and the day the second.
  const int yi = format.DateOrder == O::YMD ? 0 : 2;
  const int mi = format.DateOrder == O::MDY ? 0 : 1;
  const int di = format.DateOrder == O::DMY ? 0 : format.DateOrder == O::MDY ? 1 : 2;
  TDate d{n[yi], n[mi], n[di]};
  if (digits[yi] <= 2) {
    // A year typed with one or two digits lands in currentYear-50 .. currentYear+49: with 2024 the
    // base is 1900, so 74 becomes 1974, while 73 becomes 1973, is below 1974 and turns into 2073.
    d.year += 100 * FloorDiv(currentYear - 50, 100);
    if (d.year < currentYear - 50) d.year += 100;
  }
  // The month test comes before DaysIn in this chain, so DaysIn never indexes with a month outside
  // 1..12.
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysIn(d.year, d.month)) NotADate(text);
  yearDigits = digits[yi];
  return d;
}
}  // namespace

TDate StrToDate(const std::string& text, const TFormatSettings& format, int currentYear) {
  int yearDigits = 0;
  return ReadDate(text, format, currentYear, yearDigits);
}

// Written with '/' whatever the workstation's separator: the server reads a slashed
// date as month/day/year, while '.' would make it day.month.year. A two-digit year
// goes as typed (the date boxes' mask allows no other); a longer one goes whole,
// because two digits of it would be read by the server in its own century window.
std::string DataSQL(const std::string& text, const TFormatSettings& format, int currentYear) {
  int yearDigits = 0;
  const TDate d = ReadDate(text, format, currentYear, yearDigits);
  char buffer[16];
  if (yearDigits <= 2)
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d", d.month, d.day, d.year % 100);
  else
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", d.month, d.day, d.year);
  return buffer;
}

std::string DataSQL(const std::string& text) { return DataSQL(text, FormatSettings, CurrentYear()); }

// Returns the inner text only, without enclosing quotes: a'b becomes a''b.
std::string QuotedSQL(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}
