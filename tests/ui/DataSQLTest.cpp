// Reading dates with the workstation's short date format and writing them for statements.
#include <gtest/gtest.h>

#include "DataSQL.h"

namespace {
using O = TFormatSettings::TDateOrder;
// Day first, with a slash separator, is the workstation format most cases below are read with.
const TFormatSettings PtBr{O::DMY, '/'};
// A fixed current year keeps the two-digit pivot stable: with 2026, 76 reads as 1976 and 75 reads
// as 2075.
constexpr int Year = 2026;

TEST(DataSQL, WritesMonthDayYear) {
  // Day and month come out padded to two digits in month/day order, blanks dropped, so " 1/ 2/08"
  // gives "02/01/08". A two-digit year stays two digits, and a three-digit year is padded to four.
  const std::pair<const char*, const char*> cases[] = {
      {"31/01/08", "01/31/08"}, {" 1/ 2/08", "02/01/08"}, {"1 /2 /08", "02/01/08"},
      {"29/02/24", "02/29/24"}, {"01/01/00", "01/01/00"}, {"31/12/75", "12/31/75"},
      // Years of three or four digits go whole: two digits would put them in another century.
      {"31/01/2008", "01/31/2008"}, {"01/03/1924", "03/01/1924"}, {"31/12/2123", "12/31/2123"},
      {"1/1/924", "01/01/0924"},
  };
  for (const auto& [text, sql] : cases) EXPECT_EQ(DataSQL(text, PtBr, Year), sql) << text;
}

TEST(DataSQL, RefusesWhatIsNoDate) {
  // Each input must throw EConvertError quoting it. The list covers the empty mask, February 29 in
  // 2023, April 31, day zero, month 13, a trailing character, the wrong separator, a missing year,
  // the empty string, letters and a doubled separator.
  for (const char* text : {"  /  /  ", "29/02/23", "31/04/24", "00/01/24", "13/13/24", "31/01/08x", "31.01.08",
                           "31/01", "", "aa/bb/cc", "31//01/08"}) {
    try {
      DataSQL(text, PtBr, Year);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
}

// The accepted span runs from fifty years back to forty-nine ahead. With 2040, 99 would be 2099,
// 59 years ahead, so it reads as 1999. With 2041, 90 as 1990 would be 51 back, so it reads as
// 2090. One digit is read like two, and four digits are kept.
TEST(StrToDate, TwoDigitYearsLieWithinFiftyYearsOfNow) {
  EXPECT_EQ(StrToDate("01/01/76", PtBr, Year).year, 1976);
  EXPECT_EQ(StrToDate("01/01/75", PtBr, Year).year, 2075);
  EXPECT_EQ(StrToDate("01/01/08", PtBr, Year).year, 2008);
  EXPECT_EQ(StrToDate("01/01/8", PtBr, Year).year, 2008);
  EXPECT_EQ(StrToDate("01/01/99", PtBr, 2040).year, 1999);
  EXPECT_EQ(StrToDate("01/01/90", PtBr, 2041).year, 2090);
  EXPECT_EQ(StrToDate("01/01/1850", PtBr, Year).year, 1850);
}

TEST(StrToDate, FollowsTheFormatsOrderAndSeparator) {
  EXPECT_EQ(StrToDate("01/31/08", {O::MDY, '/'}, Year), (TDate{2008, 1, 31}));
  EXPECT_EQ(StrToDate("2008-01-31", {O::YMD, '-'}, Year), (TDate{2008, 1, 31}));
  EXPECT_EQ(StrToDate("31.01.2008", {O::DMY, '.'}, Year), (TDate{2008, 1, 31}));
  // Whatever separator is read, the statement text always uses slashes.
  EXPECT_EQ(DataSQL("31.01.08", {O::DMY, '.'}, Year), "01/31/08");  // always slashes for the server
  // In month-first order, 31 lands in the month field and is refused.
  EXPECT_THROW(StrToDate("31/01/08", {O::MDY, '/'}, Year), EConvertError);
}

TEST(TFormatSettings, ReadsTheLocalesDateFormat) {
  struct Case { const char* format; O order; char separator; };
  const Case cases[] = {{"%d/%m/%Y", O::DMY, '/'}, {"%m/%d/%y", O::MDY, '/'}, {"%D", O::MDY, '/'},
                        {"%F", O::YMD, '-'},       {"%d.%m.%Y", O::DMY, '.'}, {"%Y-%m-%d", O::YMD, '-'},
                        {"%e/%m/%Y", O::DMY, '/'}, {"%Y/%m/%d", O::YMD, '/'}};
  for (const Case& c : cases) {
    // Order follows where the day (%d or %e), month and year fields sit, and the separator is the
    // character between them. %D counts as month/day/year and %F as year-month-day with dashes.
    const TFormatSettings f = TFormatSettings::FromStrftime(c.format);
    EXPECT_EQ(f.DateOrder, c.order) << c.format;
    EXPECT_EQ(f.DateSeparator, c.separator) << c.format;
  }
}

TEST(QuotedSQL, DoublesEveryQuote) {
  // Every single quote is doubled, so the value stays one quoted SQL literal whatever quotes it
  // holds.
  EXPECT_EQ(QuotedSQL("Óleo d'oliva"), "Óleo d''oliva");
  EXPECT_EQ(QuotedSQL("x' or '1'='1"), "x'' or ''1''=''1");
  EXPECT_EQ(QuotedSQL("plain"), "plain");
}
}  // namespace
