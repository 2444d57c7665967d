// A list page of the detailed dialog on real widgets: groups open and close by their sign
// and by a double-click, a call-stack line sends its go-to-source record, and the column
// widths come from and go back to the settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "dialogs/ReportListView.h"
#include "dialogs/protocol/GoToSource.h"

using namespace dz;

namespace {
QString Text(int index) { return QStringLiteral("T%1").arg(index); }

std::vector<TDialogListRow> CallStack() {
  return {{{}, "Exception Thread: ID=7", true, 3, -1, 0, 0},
          {{"00401000", "corrigelotes", "Unit1.cpp", "TForm1", "Click", "42[3]"}, "", false, 0, 3, 0x1000, 0x7f},
          {{"00401100", "libc.so.6", "", "", "abort", ""}, "", false, 0, 0, 0, 0},
          {{""}, "", false, 0, -1, 0, 0},
          {{}, "Running Thread: ID=9", true, 1, -1, 0, 0},
          {{"00402000", "corrigelotes", "Unit2.cpp", "", "Wait", "7"}, "", false, 0, 3, 0, 0}};
}

struct ListFixture : testing::Test {
  QTemporaryDir folder;
  QString settings() const { return folder.filePath("DidaziZez.ini"); }
  std::vector<TGoToSourceRecord> sent;
  std::unique_ptr<TReportListView> Make() {
    auto view = std::make_unique<TReportListView>(CallStack(), CallStackColumns(Text), TDialogSettings(settings()),
                                                  [this](const TDialogListRow& row) {
                                                    TGoToSourceRecord r;
                                                    if (GoToSourceOf(row, r)) sent.push_back(r);
                                                  });
    view->resize(700, 300);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
  }
  // Clicks apart by more than a double-click's time count as single clicks.
  static void Apart() { QTest::qWait(QApplication::doubleClickInterval() + 50); }
  static QPoint Cell(TReportListView& view, int row, int x) {
    const QRect r = view.visualRect(view.Model().index(row, 0));
    return QPoint(r.left() + x, r.top() + 5);
  }
};

// Clicking at x 17 (2 + 13 + 2) on header row 0 misses the sign, which spans x 2 to 12, so all 6
// rows stay shown. Clicking at x 6 hits it, and the header's rows 1 and 2 are hidden, leaving 4.
// Apart keeps those two single clicks from being read as a double-click, which would toggle a
// second time.
TEST_F(ListFixture, AGroupClosesByItsSignOrADoubleClickButNotBesideTheSign) {
  auto view = Make();
  ASSERT_EQ(view->Model().rowCount(), 6);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, Cell(*view, 0, 2 + 13 + 2));  // past the sign
  EXPECT_EQ(view->Model().rowCount(), 6);
  Apart();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, Cell(*view, 0, 6));  // on the sign
  EXPECT_EQ(view->Model().rowCount(), 4) << "the first block's two rows are hidden up to the separator";
  Apart();
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, Cell(*view, 0, 100));
  EXPECT_EQ(view->Model().rowCount(), 6) << "a double-click anywhere on the header opens it";
  // A row without a line: its double-click closes its group.
  Apart();
  // Row 2's line cell is empty, so GoToSourceOf refuses it and the double-click closes header 0
  // instead, hiding rows 1 and 2 again without adding anything to sent.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, Cell(*view, 2, 100));
  EXPECT_EQ(view->Model().rowCount(), 4);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ListFixture, ALineSendsItsGoToSourceRecord) {
  auto view = Make();
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, Cell(*view, 1, 100));
  Apart();
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, Cell(*view, 5, 100));
  ASSERT_EQ(sent.size(), 2u);
  // The record holds the row's unit, class and procedure cells, the parsed line and offset, and
  // then the row's last two numbers, 0x1000 and 0x7f.
  EXPECT_EQ(sent[0], (TGoToSourceRecord{"Unit1.cpp", "TForm1", "Click", 42, 3, 0x1000, 0x7f}));
  EXPECT_EQ(sent[1].Line, 7);
  EXPECT_EQ(sent[1].LineOffset, -1) << "no offset after the line";
}

// Widths are stored under "Coordinates" as "Col" plus the column index. The stored 300 for column
// 4 is applied when the view is built, and column 0, with nothing stored, gets 89.
// SaveColumnWidths writes untouched columns too: Col5 was never set, yet it reads back as 61.
TEST_F(ListFixture, ColumnWidthsComeFromAndGoBackToTheSettingsFile) {
  TDialogSettings(settings()).WriteInt("Coordinates", "Col4", 300);
  auto view = Make();
  EXPECT_EQ(view->columnWidth(4), 300);
  EXPECT_EQ(view->columnWidth(0), 89) << "the default where none is stored";
  view->setColumnWidth(1, 150);
  view->SaveColumnWidths();
  EXPECT_EQ(TDialogSettings(settings()).ReadInt("Coordinates", "Col1", 0), 150);
  EXPECT_EQ(TDialogSettings(settings()).ReadInt("Coordinates", "Col5", 0), 61);
}

// Each step first makes its row current, so a step does not depend on where the previous one left
// the cursor. Left on an open header closes it and on a closed one does nothing, while Right and
// Plus open and Space toggles. Left on a line moves to its header without closing anything. Return
// on row 2, which has no line number, closes the group, and the cursor lands on header 0 because
// row 2 is now hidden.
TEST_F(ListFixture, KeysOpenAndCloseGroupsAndEnterActsLikeADoubleClick) {
  auto view = Make();
  view->setFocus();
  const auto at = [&](int row) { view->setCurrentIndex(view->Model().index(row, 0)); };
  struct Step {
    int current;
    Qt::Key key;
    int rows, currentAfter;
  };
  const Step steps[] = {
      {0, Qt::Key_Left, 4, 0},   // closes the first block, the header stays current
      {0, Qt::Key_Left, 4, 0},   // already closed: nothing
      {0, Qt::Key_Right, 6, 0},  // opens it again
      {0, Qt::Key_Space, 4, 0},  // toggles
      {0, Qt::Key_Plus, 6, 0},
      {2, Qt::Key_Left, 6, 0},   // a line: up to its header
      {0, Qt::Key_Minus, 4, 0},
      {0, Qt::Key_Return, 6, 0},  // a header: toggles
      {2, Qt::Key_Return, 4, 0},  // a line without a line number: its group closes
  };
  for (const Step& s : steps) {
    at(s.current);
    QTest::keyClick(view.get(), s.key);
    EXPECT_EQ(view->Model().rowCount(), s.rows) << "key " << s.key << " on row " << s.current;
    EXPECT_EQ(view->currentIndex().row(), s.currentAfter) << "key " << s.key << " on row " << s.current;
  }
  // No key so far reached a row with a line number, so no record was sent.
  EXPECT_TRUE(sent.empty());
  QTest::keyClick(view.get(), Qt::Key_Return);  // open it again
  at(1);
  QTest::keyClick(view.get(), Qt::Key_Enter);
  ASSERT_EQ(sent.size(), 1u) << "Enter on a line with its line number goes to the source";
  EXPECT_EQ(sent[0].Line, 42);
}

// A 16-digit address widens column 0 to at least its text advance plus 22. With only eight-digit
// addresses the default of 89 stays. A stored Col0 of 70 wins even over the wide rows. The 70 is
// written only after the first two views are built, so those views find no stored width. None of
// these views is shown, so the width is set when each view is built.
TEST_F(ListFixture, TheAddressColumnFitsSixteenDigitsUnlessAWidthIsStored) {
  std::vector<TDialogListRow> rows = CallStack();
  rows[1].Cells[0] = "00007F3A12345678";
  TReportListView wide(rows, CallStackColumns(Text), TDialogSettings(settings()));
  const int needed = QFontMetrics(wide.font()).horizontalAdvance("00007F3A12345678") + 22;
  EXPECT_GE(wide.columnWidth(0), needed);
  EXPECT_EQ(TReportListView(CallStack(), CallStackColumns(Text), TDialogSettings(settings())).columnWidth(0), 89)
      << "eight digits keep the default";
  TDialogSettings(settings()).WriteInt("Coordinates", "Col0", 70);
  EXPECT_EQ(TReportListView(rows, CallStackColumns(Text), TDialogSettings(settings())).columnWidth(0), 70)
      << "the user's width wins";
}

// Pixels are read from a grab of the viewport. The header's band is on its bottom pixel row, and a
// line row's rule is on its bottom row under column 2. On the open header's sign, pixel 1,1 lies
// outside the box and stays white, while 2,2 is the box's grey edge. The centre 7,7 is the minus
// bar. At 7,5 the pixel is white because an open header shows no vertical bar.
TEST_F(ListFixture, HeadersAreDrawnWithTheirBandAndLines) {
  auto view = Make();
  const QImage picture = view->viewport()->grab().toImage();
  const QRect header = view->visualRect(view->Model().index(0, 0));
  EXPECT_EQ(QColor(picture.pixel(200, header.bottom())), QColor(123, 164, 224)) << "the header's bottom band";
  const QRect row = view->visualRect(view->Model().index(1, 2));
  EXPECT_EQ(QColor(picture.pixel(row.center().x(), row.bottom())), QColor(206, 203, 194)) << "a row's line";
  // The minus sign of an open header: its grey box on the white row, no key colour.
  EXPECT_EQ(QColor(picture.pixel(header.left() + 1, header.top() + 1)), QColor(Qt::white)) << "keyed out";
  EXPECT_EQ(QColor(picture.pixel(header.left() + 2, header.top() + 2)), QColor(128, 128, 128)) << "the box";
  EXPECT_EQ(QColor(picture.pixel(header.left() + 7, header.top() + 7)), QColor(Qt::black)) << "the minus";
  EXPECT_EQ(QColor(picture.pixel(header.left() + 7, header.top() + 5)), QColor(Qt::white)) << "no plus bar";
  const QRect line = view->visualRect(view->Model().index(1, 0));
  // The top-left corner of a line row's icon is keyed out, so the row's white shows through.
  EXPECT_EQ(QColor(picture.pixel(line.left() + 2, line.top())), QColor(Qt::white)) << "the icon's corner is keyed out";
}

// "N[M]" gives line N with offset M, and a bare "N" gives offset -1. An empty cell, or one that
// starts with a bracket, is refused, and then the record is not checked.
TEST(GoToSourceOf, TheLineCellGivesLineAndOffset) {
  struct Case {
    const char* line;
    bool sent;
    int number, offset;
  };
  const Case cases[] = {{"42[3]", true, 42, 3}, {"12", true, 12, -1}, {"", false, 0, 0}, {"[3]", false, 0, 0}};
  for (const Case& c : cases) {
    TDialogListRow row{{"00401000", "m", "u", "c", "p", c.line}, "", false, 0, 3, 0, 0};
    TGoToSourceRecord r;
    ASSERT_EQ(GoToSourceOf(row, r), c.sent) << c.line;
    if (c.sent) EXPECT_EQ(std::make_pair(r.Line, r.LineOffset), std::make_pair(c.number, c.offset)) << c.line;
  }
}
}  // namespace
