// Reading tracker pages: tags ended outside quotes, entities, and the values of inputs,
// text areas and selects, on well-formed and on nasty HTML; never a read outside the text.
#include <gtest/gtest.h>

#include <random>

#include "trackers/HtmlScan.h"
#include "trackers/Trackers.h"

using namespace dz;

namespace {
TEST(HtmlScan, TagsEndOutsideQuotesAndKeepTheirCase) {
  std::size_t at = 0;
  // The marker matches regardless of case. Spaces around "=" are dropped, a ">" inside quotes does
  // not end the tag, and the text keeps its case. At 34 the position is just past the closing ">".
  EXPECT_EQ(ScanTag("x <INPUT Name = \"a>b\" VALUE='c d'>rest", "<input ", {">", "/>"}, at), "Name=\"a>b\" VALUE='c d'");
  EXPECT_EQ(at, 34u);
  std::size_t missing = 5;
  EXPECT_EQ(ScanTag("no tag here", "<input ", {">"}, missing), "");
  EXPECT_EQ(missing, 5u) << "the position stays when the marker is missing";
  std::size_t open = 0;
  // With no ending found, the text runs to the end of the input.
  EXPECT_EQ(ScanTag("<input name=\"never closed", "<input ", {">"}, open), "name=\"never closed") << "ends at the end";
  // Decimal references are decoded, but hex ones, empty ones and out-of-range ones stay as
  // written. &nbsp; becomes a plain space.
  EXPECT_EQ(DecodeEntities("a&amp;lt;b &quot;q&quot; &#65;&#66;&#x41; &#; &#9999999999999; &nbsp;&apos;"),
            "a<b \"q\" AB&#x41; &#; &#9999999999999;  '")
      << "each entity is replaced over the whole text in turn, so \"&amp;lt;\" ends as \"<\"";
}

TEST(HtmlScan, FieldValuesFromNastyPages) {
  const std::string page =
      "<form><INPUT TYPE=hidden NAME=\"token\" VALUE=\"t&amp;1\"/>"
      "<input name=\"empty\" value=\"\"><input name=\"empty\" value='second'>"
      "<input value=\"before\" name=\"late\">"
      "<textarea name=\"notes\" rows=3>  line one &lt;b&gt;  </textarea>"
      "<textarea name=\"blank\"></textarea>"
      "<select name=\"status\"><option value=\"10\">new<option value=\"80\" SELECTED>closed</option></select>"
      "<select name=\"none\"><option value=\"1\">a</option></select>"
      "<select name=\"handler_id\"><option value=\"3\">R&amp;D Team</option><option value=\"4\" selected>Ops</option>"
      "<option value=\"5\">Ana Maria</option></select></form>";
  struct Case {
    const char* what;
    bool found;
    std::string value;
  };
  std::string v;
  // Each helper clears v first, so a value left by the previous case cannot pass as this one's.
  const auto input = [&](const char* n) { v.clear(); return Case{n, InputValue(page, n, v), v}; };
  const auto area = [&](const char* n) { v.clear(); return Case{n, TextAreaValue(page, n, v), v}; };
  const auto selected = [&](const char* n) { v.clear(); return Case{n, SelectedOptionValue(page, n, v), v}; };
  const auto option = [&](const char* n, const char* t) { v.clear(); return Case{t, OptionValueByText(page, n, t, v), v}; };
  const Case cases[] = {
      input("token"), input("empty"), input("late"), input("missing"), area("notes"), area("blank"), selected("status"),
      selected("none"), selected("missing"), option("handler_id", "R Team"), option("handler_id", "R&D Team"),
      option("handler_id", "ana maria"), option("missing", "x"),
  };
  // An empty value makes the search go on to the next input of that name ("second"). An input
  // whose value comes before its name is not found. A select with no option selected is found,
  // with an empty value. Option texts match regardless of case, and "R Team" matches "R&amp;D
  // Team" while "R&D Team" does not.
  const Case expected[] = {
      {"token", true, "t&1"}, {"empty", true, "second"}, {"late", false, ""}, {"missing", false, ""},
      // An option left open runs to the next "</option>": it holds the next one's "selected".
      {"notes", true, "line one <b>"}, {"blank", true, ""}, {"status", true, "10"}, {"none", true, ""},
      {"missing", false, ""}, {"R Team", true, "3"}, {"R&D Team", false, ""}, {"ana maria", true, "5"}, {"x", false, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].found, expected[i].found) << expected[i].what;
    EXPECT_EQ(cases[i].value, expected[i].value) << expected[i].what;
  }
  // The marker matches regardless of case, and the count picks the nth match, 1-based. Asking for
  // a match that does not exist gives empty text.
  EXPECT_EQ(TextAfterMarker("a <A HREF=\"bug_update_page.php?bug_id=42\">x</a> bug_update_page.php?bug_id=7&x", "BUG_UPDATE_PAGE.PHP?bug_id=", 1),
            "42");
  EXPECT_EQ(TextAfterMarker("x bug_id=1 y bug_id=2'", "bug_id=", 2), "2");
  EXPECT_EQ(TextAfterMarker("x bug_id=1", "bug_id=", 2), "");
}

TEST(HtmlScan, AnyBytesAreReadSafely) {
  // A fixed seed repeats the same 3000 pages each run. Results are ignored: the test passes when
  // no call reads outside the page or crashes.
  std::mt19937 random(11);
  const std::string pieces[] = {"<input ", "<select ", "<option ", "</option>", "name=", "value=", "\"", "'", ">", "/>",
                                "&amp;", "&#", "<textarea ", "</select>", "selected", " ", "x"};
  for (int i = 0; i < 3000; ++i) {
    std::string page;
    const int length = static_cast<int>(random() % 40);
    for (int k = 0; k < length; ++k) page += pieces[random() % std::size(pieces)];
    std::string v;
    InputValue(page, "x", v);
    TextAreaValue(page, "x", v);
    SelectedOptionValue(page, "x", v);
    OptionValueByText(page, "x", "x", v);
    TextAfterMarker(page, "value=", 2);
  }
}

TEST(TrackerTexts, TitleSearchAndResultTexts) {
  EXPECT_EQ(TrackerTitle("2.1.0.3", "EConvertError", "3F07"), "[v2.1.0.3 - 1]: EConvertError (3F07)");
  EXPECT_EQ(TrackerSearchText("EConvertError", "3F07"), "EConvertError (3F07)");
  // An empty class name leaves the leading space before the parenthesis.
  EXPECT_EQ(TrackerSearchText("", "3F07"), " (3F07)");
  // Each result maps to the index of a stored text, not to text itself.
  EXPECT_EQ(static_cast<int>(TrackerResultText(trClosed)), 146) << "the index of a stored text";
  EXPECT_EQ(static_cast<int>(TrackerResultText(trLogin)), 148);
  EXPECT_EQ(static_cast<int>(TrackerResultText(trSearch)), 149);
  EXPECT_EQ(static_cast<int>(TrackerResultText(trProject)), 150);
  EXPECT_EQ(static_cast<int>(TrackerResultText(trModify)), 152);
}
}  // namespace
