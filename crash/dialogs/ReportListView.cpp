/*
 * Builds a list page from the reporter's rows and draws it by hand. The view copies the incoming
 * rows and feeds them in order into a TReportListRows, which works out each row's separator flag,
 * parent and indentation. The model exposes only the shown rows and maps each shown position to a
 * record index. The delegate paints each cell from that record. A toggle resets the model, which
 * rebuilds the spans and requires the current row to be set again. Column widths are read from the
 * settings when the page is built and written back when it closes.
 */
#include "dialogs/ReportListView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <string>

#include "dialogs/DialogBitmaps.h"
#include "dialogs/protocol/GoToSource.h"

namespace dz {

namespace {
// Used both by the delegate's size hint and by the vertical header's section size, so every row is
// the same height.
constexpr int RowHeight = 17;
const QColor SelectedBackground(204, 218, 241), Background(Qt::white), GroupBottom(123, 164, 224),
    RowLine(206, 203, 194);

// Colour class 2, and any value other than 1 or 3, falls through to grey.
QColor HeaderColour(int colourClass) {
  switch (colourClass) {
    case 1: return QColor(0, 0, 128);
    case 3: return QColor(128, 0, 0);
    default: return QColor(128, 128, 128);
  }
}

// Spaces at least 14 pixels wide in the list's font: the indentation of nested rows.
QString IndentText(const QFontMetrics& metrics) {
  // Starts from one space and adds more until the text is at least 14 pixels wide; with 4-pixel
  // spaces this stops at four spaces (16 pixels).
  QString spaces = QStringLiteral(" ");
  while (metrics.horizontalAdvance(spaces) < 14) spaces += QLatin1Char(' ');
  return spaces;
}

}  // namespace

// Keeps a reference to the row records, not a copy; shown_ is a snapshot that only Toggle
// refreshes.
TReportListModel::TReportListModel(TReportListRows& rows, std::vector<TReportListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), columns_(std::move(columns)), shown_(rows.Shown()) {}

// A flat table: no index has children.
int TReportListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TReportListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// at() throws for a shown position or record index that is out of range.
const TReportListRow& TReportListModel::RowAt(int shownRow) const {
  return rows_.Rows().at(static_cast<std::size_t>(RecordOf(shownRow)));
}

// A header's text appears only in column 0, because its span covers the rest of the row; a line
// with fewer cells than columns shows empty strings.
QVariant TReportListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  const TReportListRow& row = RowAt(index.row());
  if (row.IsGroup) return index.column() == 0 ? QString::fromStdString(row.HeaderText) : QString();
  const auto column = static_cast<std::size_t>(index.column());
  return column < row.Cells.size() ? QString::fromStdString(row.Cells[column]) : QString();
}

QVariant TReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return columns_[static_cast<std::size_t>(section)].Header;
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(columns_[static_cast<std::size_t>(section)].Alignment | Qt::AlignVCenter);
  return {};
}

// A reset rather than row inserts or removes, because one toggle can hide or show many rows. The
// reset also fires the view's span rebuild and drops its current index.
void TReportListModel::Toggle(int shownRow) {
  beginResetModel();
  rows_.Toggle(RecordOf(shownRow));
  shown_ = rows_.Shown();
  endResetModel();
}

QSize TReportListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {QStyledItemDelegate::sizeHint(option, index).width(), RowHeight};
}

void TReportListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const TReportListRow& row = model_.RowAt(index.row());
  const QRect r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  p->save();
  if (row.IsGroup) {
    // A header spans the row: its band, its sign and its text in bold, in its colour.
    const int shift = row.ColourClass == 0 ? step_ : 0;
    const int s = (row.Parent < 0 ? 0 : step_) + shift;
    p->fillRect(QRect(r.left() + s + 2, r.top(), r.width() - s - 2, r.height()), selected ? SelectedBackground : Background);
    p->fillRect(QRect(r.left() + s + 2, r.bottom() - 1, r.width() - s - 2, 2), GroupBottom);
    // The 13×13 sign sits one pixel inside the band; the view's hit test accepts only x from s+2
    // to s+12.
    DrawTransparentBitmap(*p, DialogBitmap(row.Expanded ? TDialogBitmap::Minus : TDialogBitmap::Plus), r.left() + s + 1,
                          r.top() + 1, 13, 13);
    QFont bold = option.font;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(HeaderColour(row.ColourClass));
    // The header text starts 15 pixels after s, past the sign.
    const QRect text(r.left() + s + 15, r.top() - 1, r.width() - s - 15, r.height());
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetrics(bold).elidedText(QString::fromStdString(row.HeaderText), Qt::ElideRight, text.width()));
    p->restore();
    return;
  }
  const bool first = index.column() == 0;
  // Only column 0 is indented, by 0 or 1 step.
  const int indent = first ? step_ * row.IndentSteps : 0;
  p->fillRect(QRect(r.left() + indent + (first ? 2 : 0), r.top(), r.width() - indent - (first ? 2 : 0), r.height()),
              selected ? SelectedBackground : Background);
  // Separator rows get no row line.
  if (!row.Separator) p->fillRect(QRect(r.left() + indent + (first ? 2 : 0), r.bottom(), r.width(), 1), RowLine);
  // Icon values 0 to 3 are used directly as bitmap enum values; any other value draws no icon.
  if (first && row.Icon >= 0 && row.Icon <= 3)
    DrawTransparentBitmap(*p, DialogBitmap(static_cast<TDialogBitmap>(row.Icon)), r.left() + indent + 2, r.top(), 16, 16);
  const TReportListColumn& column = model_.Columns().at(static_cast<std::size_t>(index.column()));
  // The text rectangle ignores the indent. Nested rows get their indentation from the spaces Add
  // prepended to the first cell, and the text starts 20 pixels in, after the icon.
  const QRect text(r.left() + (first ? 20 : 6), r.top(), r.width() - (first ? 26 - 4 : 12), r.height());
  p->setFont(option.font);
  p->setPen(Qt::black);
  p->drawText(text, column.Alignment | Qt::AlignVCenter | Qt::TextSingleLine,
              option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
  p->restore();
}

TReportListView::TReportListView(const std::vector<TDialogListRow>& rows, std::vector<TReportListColumn> columns,
                                 TDialogSettings settings, std::function<void(const TDialogListRow&)> goToSource,
                                 const QFont& font, QWidget* parent)
    : QTableView(parent),
      source_(rows),
      rows_(IndentText(QFontMetrics(font)).toStdString(), QFontMetrics(font).horizontalAdvance(IndentText(QFontMetrics(font)))),
      settings_(std::move(settings)),
      goToSource_(std::move(goToSource)) {
  setFont(font);
  // Rows are added one for one, in order, so a record index is also an index into source_;
  // Activate relies on this.
  for (const TDialogListRow& r : source_) rows_.Add(r.Cells, r.Header, r.IsGroup, r.ColourClass, r.Icon);
  model_ = new TReportListModel(rows_, std::move(columns), this);
  setModel(model_);
  // The delegate uses the same step as the row records, so the painted offsets match the click
  // test.
  setItemDelegate(new TReportListDelegate(*model_, rows_.Step(), this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(false);
  setWordWrap(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(RowHeight);
  horizontalHeader()->setHighlightSections(false);
  // Headers and separators span all columns so the delegate paints them across the row. Spans
  // follow shown positions, so they are rebuilt after each reset.
  const auto spans = [this] {
    clearSpans();
    for (int i = 0; i < model_->rowCount(); ++i)
      if (model_->RowAt(i).IsGroup || model_->RowAt(i).Separator) setSpan(i, 0, 1, model_->columnCount());
  };
  spans();
  connect(model_, &QAbstractItemModel::modelReset, this, spans);
  const auto& c = model_->Columns();
  for (std::size_t i = 0; i < c.size(); ++i)
    setColumnWidth(static_cast<int>(i), settings_.ReadInt(QStringLiteral("Coordinates"), c[i].WidthKey, DefaultWidthOf(i)));
}

// Example: a default of 89 and a widest cell of 100 pixels give 124; the default is the lower
// bound.
int TReportListView::DefaultWidthOf(std::size_t column) const {
  const TReportListColumn& c = model_->Columns().at(column);
  if (!c.FitsLongestCell) return c.DefaultWidth;
  // The cell's text starts 20 pixels in (after the icon) and ends 2 before the edge.
  int widest = 0;
  const QFontMetrics metrics(font());
  for (const TReportListRow& row : rows_.Rows())  // nested rows' cells carry their indentation
    if (!row.IsGroup && column < row.Cells.size())
      widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(row.Cells[column])));
  return std::max(c.DefaultWidth, widest + 24);
}

// A page closes with its list: the widths the user set are kept for the next time.
TReportListView::~TReportListView() { SaveColumnWidths(); }

// Writes the widths currently on screen, including those the user dragged.
void TReportListView::SaveColumnWidths() const {
  const auto& c = model_->Columns();
  for (std::size_t i = 0; i < c.size(); ++i)
    settings_.WriteInt(QStringLiteral("Coordinates"), c[i].WidthKey, columnWidth(static_cast<int>(i)));
}

void TReportListView::mousePressEvent(QMouseEvent* event) {
  // The click position is taken relative to the row's top so it can be compared with the sign's
  // row-relative box.
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && event->button() == Qt::LeftButton) {
    const QRect row = visualRect(model_->index(index.row(), 0));
    const QPoint at = event->position().toPoint() - QPoint(0, row.top());
    // Grey headers are drawn one extra step right, and ClickHitsSign does not know this, so the
    // step is taken off x before the test.
    const int shift = model_->RowAt(index.row()).ColourClass == 0 ? rows_.Step() : 0;
    // The sign of a header (in row coordinates, after a grey header's extra step).
    if (model_->RowAt(index.row()).IsGroup && rows_.ClickHitsSign(index.row(), at.x() - shift, at.y())) {
      // Returning here skips the base handler, so a click on the sign toggles without changing the
      // selection.
      model_->Toggle(index.row());
      return;
    }
  }
  QTableView::mousePressEvent(event);
}

void TReportListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // A double-click on empty space goes to the base handler; on a row, the base handler is skipped.
  if (!index.isValid()) return QTableView::mouseDoubleClickEvent(event);
  Activate(index.row());
}

// Keys as in a tree: Right or "+" opens the current header, Left or "-" closes it (Left on
// a line goes up to its header), Space toggles it, Enter does what a double-click does.
void TReportListView::keyPressEvent(QKeyEvent* event) {
  const int current = currentIndex().isValid() ? currentIndex().row() : -1;
  // With no current row, every key gets the table's default handling.
  if (current < 0) return QTableView::keyPressEvent(event);
  const TReportListRow& row = model_->RowAt(current);
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Plus:
      // On a line or an already open header the key is swallowed and does nothing.
      if (row.IsGroup && !row.Expanded) ToggleKeepingCurrent(current);
      return;
    case Qt::Key_Left:
    case Qt::Key_Minus:
      if (row.IsGroup && row.Expanded) {
        ToggleKeepingCurrent(current);
      } else if (!row.IsGroup && event->key() == Qt::Key_Left) {
        // Moves to the header only if it is shown; ShownHeaderOf gives -1 otherwise.
        if (const int header = ShownHeaderOf(current); header >= 0) setCurrentIndex(model_->index(header, 0));
      }
      return;
    case Qt::Key_Space:
      if (row.IsGroup) ToggleKeepingCurrent(current);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Activate(current);
      return;
    default:
      QTableView::keyPressEvent(event);
  }
}

void TReportListView::ToggleKeepingCurrent(int shownRow) {
  model_->Toggle(shownRow);
  // The reset dropped the current index. The header keeps its shown position, because a toggle
  // changes only rows after it, so the same position is restored.
  setCurrentIndex(model_->index(shownRow, 0));
}

void TReportListView::Activate(int shownRow) {
  const int record = model_->RecordOf(shownRow);
  const TReportListRow& row = model_->RowAt(shownRow);
  if (row.IsGroup) return ToggleKeepingCurrent(shownRow);
  const TDialogListRow& source = source_.at(static_cast<std::size_t>(record));
  // Column 5 holds the line number in call-stack rows; a row with fewer than six cells has no
  // line.
  const bool hasLine = source.Cells.size() > 5 && !source.Cells[5].empty();
  // With a line but no handler, nothing happens, since the toggle below is reserved for rows
  // without a line.
  if (hasLine && goToSource_) return goToSource_(source);
  // A row without a line opens or closes its group.
  if (!hasLine)
    if (const int header = ShownHeaderOf(shownRow); header >= 0) ToggleKeepingCurrent(header);
}

int TReportListView::ShownHeaderOf(int shownRow) const {
  // The header a line's rows lead back to.
  int group = model_->RowAt(shownRow).Parent;
  while (group >= 0 && !rows_.Rows()[static_cast<std::size_t>(group)].IsGroup)
    group = rows_.Rows()[static_cast<std::size_t>(group)].Parent;
  const std::vector<int> shown = rows_.Shown();
  const auto header = std::find(shown.begin(), shown.end(), group);
  // -1 both when there is no header and when the header itself is hidden inside a closed outer
  // group.
  return group >= 0 && header != shown.end() ? static_cast<int>(header - shown.begin()) : -1;
}

// Each entry is header text, settings key, default width, alignment and, for the first call-stack
// column only, fitting to the longest cell.
std::vector<TReportListColumn> CallStackColumns(const std::function<QString(int)>& text) {
  return {{text(92), "Col0", 89, Qt::AlignLeft, true},  {text(93), "Col1", 92, Qt::AlignLeft},
          {text(94), "Col2", 126, Qt::AlignLeft}, {text(95), "Col3", 126, Qt::AlignLeft},
          {text(96), "Col4", 200, Qt::AlignLeft}, {text(97), "Col5", 61, Qt::AlignRight}};
}

std::vector<TReportListColumn> ModuleColumns(const std::function<QString(int)>& text) {
  // The Path column keeps its width under ColMod5 and Modified under ColMod6.
  return {{text(126), "ColMod0", 80, Qt::AlignLeft},  {text(127), "ColMod1", 96, Qt::AlignLeft},
          {text(128), "ColMod2", 175, Qt::AlignLeft}, {text(129), "ColMod3", 50, Qt::AlignRight},
          {text(130), "ColMod4", 54, Qt::AlignRight}, {text(131), "ColMod6", 80, Qt::AlignLeft},
          {text(132), "ColMod5", 712, Qt::AlignLeft}};
}

std::vector<TReportListColumn> ProcessColumns(const std::function<QString(int)>& text) {
  return {{text(133), "ColPro0", 48, Qt::AlignLeft},  {text(134), "ColPro1", 134, Qt::AlignLeft},
          {text(135), "ColPro2", 232, Qt::AlignLeft}, {text(136), "ColPro3", 56, Qt::AlignRight},
          {text(137), "ColPro4", 57, Qt::AlignRight}, {text(138), "ColPro5", 47, Qt::AlignRight},
          {text(139), "ColPro6", 52, Qt::AlignRight}, {text(140), "ColPro7", 330, Qt::AlignLeft}};
}

bool GoToSourceOf(const TDialogListRow& row, TGoToSourceRecord& record) {
  if (row.IsGroup || row.Cells.size() < 6 || row.Cells[5].empty()) return false;
  const std::string& line = row.Cells[5];
  std::size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits == 0) return false;
  // Cleared first, so fields not filled here keep their default values.
  record = TGoToSourceRecord{};
  record.Unit = row.Cells[2];
  record.ClassName = row.Cells[3];
  record.Routine = row.Cells[4];
  record.Line = std::stoi(line.substr(0, digits));
  // The bracket is searched in the whole cell; it counts only when a digit follows it directly.
  const std::size_t open = line.find('[');
  record.LineOffset = open != std::string::npos && open + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[open + 1]))
                          ? std::stoi(line.substr(open + 1))
                          : -1;
  record.ModuleId1 = row.ModuleId1;
  record.ModuleId2 = row.ModuleId2;
  return true;
}

}  // namespace dz
