#pragma once
// Reading a typed date with the workstation's short date format and writing it as
// the month/day/year text the order statements carry.
#include <stdexcept>
#include <string>

// The short date format: the order of day, month and year, and their separator.
struct TFormatSettings {
  enum class TDateOrder { DMY, MDY, YMD };
  TDateOrder DateOrder = TDateOrder::DMY;
  char DateSeparator = '/';

  // From a strftime date format such as the locale's D_FMT ("%d/%m/%Y", "%D", "%F").
  static TFormatSettings FromStrftime(const std::string& format);
  // From the current LC_TIME locale.
  static TFormatSettings FromLocale();
};

// The workstation's settings, read from the locale at start-up.
extern TFormatSettings FormatSettings;

// Raised when a text is not a date.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const TDate&) const = default;
};

// Reads `text` as a date: three numbers in the format's order, separated by its
// separator, blanks before a number or a separator skipped; a year of one or two
// digits lies between 50 years before and 49 years after `currentYear`.
TDate StrToDate(const std::string& text, const TFormatSettings& format, int currentYear);

// The date box text as "mm/dd/yy" for a statement; a year typed with three or four
// digits is written whole ("mm/dd/yyyy") so it cannot change century. Throws EConvertError
// "'<text>' is not a valid date and time" when the text is no date.
std::string DataSQL(const std::string& text);
std::string DataSQL(const std::string& text, const TFormatSettings& format, int currentYear);

// A text between single quotes in a statement: every quote doubled, so the value
// stays one literal whatever it holds.
std::string QuotedSQL(const std::string& text);
