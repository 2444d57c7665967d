// The shared text helpers: blanks cut from both ends with each caller's set of blanks, and
// ASCII lower case that leaves every other byte alone.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Text.h"

using namespace dz;
using namespace std::string_view_literals;

namespace {
TEST(Text, TrimBlanksCutsOnlyTheGivenBlanksAtTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view blanks;
    std::string_view expected;
  };
  const Case cases[] = {
      // Spaces, tabs, CR and LF: the default set.
      {" \t\r\n a b \r\n\t ", SpaceTabCrLf, "a b"},
      {"", SpaceTabCrLf, ""},
      {" \t\r\n", SpaceTabCrLf, ""},
      {"a", SpaceTabCrLf, "a"},
      {"\va\f", SpaceTabCrLf, "\va\f"},
      {" a\x01 ", SpaceTabCrLf, "a\x01"},
      // Spaces, tabs and CR: an LF stays.
      {"\t Name \r", SpaceTabCr, "Name"},
      {"\nName\n", SpaceTabCr, "\nName\n"},
      {" \r\t", SpaceTabCr, ""},
      {"", SpaceTabCr, ""},
      // Spaces and tabs: CR and LF stay.
      {" \t file.txt\t ", SpaceTab, "file.txt"},
      {"\r\nx\r\n", SpaceTab, "\r\nx\r\n"},
      {" \t \t", SpaceTab, ""},
      {"", SpaceTab, ""},
      // The space and every control character below it; DEL and bytes from 0x80 stay.
      {"\0\x01\x1f ana@example.com\t\x0b\0"sv, SpaceAndControls, "ana@example.com"},
      {"\x7f" "a\x7f", SpaceAndControls, "\x7f" "a\x7f"},
      {"\x80z\xff", SpaceAndControls, "\x80z\xff"},
      {"\0 \x1f\r\n"sv, SpaceAndControls, ""},
      {"", SpaceAndControls, ""},
      // Blanks inside the text stay, whatever the set.
      {"  a \t\r\n b  ", SpaceTabCrLf, "a \t\r\n b"},
      {"\x01" "a\0b\x01"sv, SpaceAndControls, "a\0b"sv},
  };
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(std::string(c.text)) + " without " +
                              testing::PrintToString(std::string(c.blanks));
    EXPECT_EQ(TrimBlanks(c.text, c.blanks), c.expected) << label;
  }
  EXPECT_EQ(TrimBlanks("\r\n  both ends \t"), "both ends") << "spaces, tabs, CR and LF unless told";
  EXPECT_EQ(SpaceAndControls.size(), 33u);
  for (int c = 0; c <= ' '; ++c)
    EXPECT_NE(SpaceAndControls.find(static_cast<char>(c)), std::string_view::npos) << c;
}

TEST(Text, AsciiLowerChangesOnlyAToZ) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Content-Length", "content-length"},
      {"HTTPS://Example.COM/A_Z", "https://example.com/a_z"},
      {"already lower 0123", "already lower 0123"},
      {"@[`{", "@[`{"},  // the neighbours of A..Z and a..z
      {"\xC3\x89TICA \xC3\x80", "\xC3\x89tica \xC3\x80"},  // UTF-8 "ÉTICA À": only the ASCII letters
      {"\xC9\xD6\x80\xFF", "\xC9\xD6\x80\xFF"},            // Latin-1 capitals and other high bytes
      {"A\0B"sv, "a\0b"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.text), c.expected) << testing::PrintToString(std::string(c.text));
    ASSERT_EQ(c.text.size(), c.expected.size());
    for (std::size_t i = 0; i < c.text.size(); ++i) EXPECT_EQ(AsciiLower(c.text[i]), c.expected[i]) << i;
  }
}
}  // namespace
