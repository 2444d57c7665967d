// The rows of a report list: separators, levels and indentation, and groups that close
// and open exactly their rows up to the next separator.
#include <gtest/gtest.h>

#include "dialogs/ReportListRows.h"

using namespace dz;

namespace {
const std::string Indent = "   ";

// Thread block "A" with a nested block "A.1", a separator, then block "B".
//   0 header A    1 row a1    2 header A.1   3 row a11   4 row a12   5 separator
//   6 header B    7 row b1
TReportListRows Sample() {
  TReportListRows rows(Indent, 15);
  rows.Add({"", ""}, "A", true, 1, -1);
  rows.Add({"a1", "x"}, "", false, 0, 0);
  rows.Add({"", ""}, "A.1", true, 0, -1);
  rows.Add({"a11", "x"}, "", false, 0, 3);
  rows.Add({"a12", "x"}, "", false, 0, -1);
  rows.Add({" ", ""}, "", false, 0, -1);
  rows.Add({"", ""}, "B", true, 3, -1);
  rows.Add({"b1", "x"}, "", false, 0, -1);
  return rows;
}

TEST(ReportListRows, SeparatorsLevelsAndIndentation) {
  const TReportListRows rows = Sample();
  const auto& r = rows.Rows();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_TRUE(r[5].Separator) << "every cell blank";
  EXPECT_FALSE(r[0].Separator) << "a header is never one";
  EXPECT_EQ(r[1].Cells[0], "a1") << "one level deep: not indented";
  EXPECT_EQ(r[3].Cells[0], Indent + "a11") << "under a second-level header";
  EXPECT_EQ(r[3].IndentSteps, 1);
  EXPECT_EQ(r[7].Cells[0], "b1") << "the separator reset the levels";
  EXPECT_EQ(r[1].Parent, 0);
  EXPECT_EQ(r[3].Parent, 2);
  EXPECT_EQ(r[5].Parent, 4);
  EXPECT_EQ(r[6].Parent, -1) << "nothing after a separator belongs to the group before it";
}

TEST(ReportListRows, ClosingAndOpeningAGroup) {
  struct Step {
    int toggle;
    std::vector<int> shown;
  };
  const Step steps[] = {
      {0, {0, 5, 6, 7}},                 // A closes everything up to the separator
      {0, {0, 1, 2, 3, 4, 5, 6, 7}},     // and opens it again in the former order
      {2, {0, 1, 2, 5, 6, 7}},           // A.1 closes its own rows
      {0, {0, 5, 6, 7}},                 // A closes
      {0, {0, 1, 2, 5, 6, 7}},           // A opens: A.1 stays closed with its rows hidden
      {6, {0, 1, 2, 5, 6}},              // B closes up to the end
      {1, {0, 1, 2, 5, 6}},              // a plain row toggles nothing
  };
  TReportListRows rows = Sample();
  for (const Step& s : steps) {
    rows.Toggle(s.toggle);
    EXPECT_EQ(rows.Shown(), s.shown) << "after toggling " << s.toggle;
  }
}

TEST(ReportListRows, OnlyAClickOnTheSignToggles) {
  const TReportListRows rows = Sample();
  struct Click {
    int row, x, y;
    bool hits;
  };
  const Click clicks[] = {
      {0, 2, 5, true},  {0, 12, 12, true}, {0, 13, 5, false}, {0, 1, 5, false}, {0, 5, 1, false},
      {0, 5, 13, false}, {2, 17, 5, true}, {2, 5, 5, false},  {1, 5, 5, false},  // a plain row has no sign
      {2, 28, 5, false},                                                         // s + 13 on a nested header
  };
  for (const Click& c : clicks) EXPECT_EQ(rows.ClickHitsSign(c.row, c.x, c.y), c.hits) << c.row << " " << c.x << "," << c.y;
}
}  // namespace
