#pragma once
// A list page of the detailed dialog (call stack, modules, processes): the rows of a
// TReportListRows drawn by hand (group headers in bold with a plus or minus sign and their
// colour, indentation, icons, the row lines and selection colours), groups opened and
// closed by their sign or a double-click, and the column widths kept in the settings file.
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <vector>

#include "dialogs/DialogSettings.h"
#include "dialogs/ReportListRows.h"
#include "dialogs/protocol/DialogProtocol.h"

namespace dz {

struct TReportListColumn {
  QString Header;
  QString WidthKey;  // under [Coordinates] of the settings file
  int DefaultWidth = 80;
  Qt::Alignment Alignment = Qt::AlignLeft;
  // Without a stored width, the column is widened past its default to its longest cell
  // (the call stack's addresses: the default fits 8 hexadecimal digits, not 16).
  bool FitsLongestCell = false;
};

// The shown rows as a table for the view; the row records stay in TReportListRows.
class TReportListModel : public QAbstractTableModel {
 public:
  TReportListModel(TReportListRows& rows, std::vector<TReportListColumn> columns, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const TReportListRow& RowAt(int shownRow) const;
  int RecordOf(int shownRow) const { return shown_.at(static_cast<std::size_t>(shownRow)); }
  // Opens or closes the group header shown at `shownRow`, and shows the result.
  void Toggle(int shownRow);
  const std::vector<TReportListColumn>& Columns() const { return columns_; }

 private:
  TReportListRows& rows_;
  std::vector<TReportListColumn> columns_;
  std::vector<int> shown_;
};

class TReportListDelegate : public QStyledItemDelegate {
 public:
  TReportListDelegate(const TReportListModel& model, int step, QObject* parent) : QStyledItemDelegate(parent), model_(model), step_(step) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const TReportListModel& model_;
  int step_;
};

class TReportListView : public QTableView {
 public:
  // `goToSource` is called for a double-click on a row with a line (call-stack rows). The
  // list's font (the application's when none is given) sets the indentation and the widths.
  TReportListView(const std::vector<TDialogListRow>& rows, std::vector<TReportListColumn> columns,
                  TDialogSettings settings, std::function<void(const TDialogListRow&)> goToSource = {},
                  const QFont& font = QFont(), QWidget* parent = nullptr);
  ~TReportListView() override;

  TReportListModel& Model() { return *model_; }
  // The column widths back into the settings file.
  void SaveColumnWidths() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int DefaultWidthOf(std::size_t column) const;
  // A double-click's action on a shown row: a header toggles, a line with a line number
  // goes to its source, another line toggles its group.
  void Activate(int shownRow);
  void ToggleKeepingCurrent(int shownRow);
  // The shown position of the group header a shown line belongs to, or -1.
  int ShownHeaderOf(int shownRow) const;

  std::vector<TDialogListRow> source_;
  TReportListRows rows_;
  TReportListModel* model_;
  TDialogSettings settings_;
  std::function<void(const TDialogListRow&)> goToSource_;
};

// The columns of the three pages, headers from the text table.
std::vector<TReportListColumn> CallStackColumns(const std::function<QString(int)>& text);
std::vector<TReportListColumn> ModuleColumns(const std::function<QString(int)>& text);
std::vector<TReportListColumn> ProcessColumns(const std::function<QString(int)>& text);

// The go-to-source record of a call-stack row: unit, class and procedure from its cells,
// the line's leading digits and the offset after "[" (-1 without one).
struct TGoToSourceRecord;
bool GoToSourceOf(const TDialogListRow& row, TGoToSourceRecord& record);

}  // namespace dz
