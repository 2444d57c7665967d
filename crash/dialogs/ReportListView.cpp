#include "dialogs/ReportListView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <string>

#include "dialogs/protocol/GoToSource.h"

namespace dz {

namespace {
constexpr int RowHeight = 17;
const QColor SelectedBackground(204, 218, 241), Background(Qt::white), GroupBottom(123, 164, 224),
    RowLine(206, 203, 194);

QColor HeaderColour(int colourClass) {
  switch (colourClass) {
    case 1: return QColor(0, 0, 128);
    case 3: return QColor(128, 0, 0);
    default: return QColor(128, 128, 128);
  }
}

// Spaces at least 14 pixels wide in the list's font: the indentation of nested rows.
QString IndentText(const QFontMetrics& metrics) {
  QString spaces = QStringLiteral(" ");
  while (metrics.horizontalAdvance(spaces) < 14) spaces += QLatin1Char(' ');
  return spaces;
}

// The 16x16 icons of a row: a library, a package, a program, a source line.
void PaintIcon(QPainter& p, int icon, const QPoint& at) {
  p.save();
  p.translate(at);
  p.setPen(QColor(64, 64, 64));
  switch (icon) {
    case 0:  // library: a grey block with a plug
      p.setBrush(QColor(192, 192, 192));
      p.drawRect(2, 4, 11, 9);
      p.drawLine(13, 8, 15, 8);
      break;
    case 1:  // package: a brown box with its lid
      p.setBrush(QColor(196, 150, 90));
      p.drawRect(2, 5, 11, 9);
      p.drawLine(2, 8, 13, 8);
      break;
    case 2:  // program: a window with its caption
      p.setBrush(Qt::white);
      p.drawRect(1, 2, 13, 11);
      p.fillRect(2, 3, 12, 3, QColor(10, 36, 106));
      break;
    case 3:  // source: a page with lines
      p.setBrush(Qt::white);
      p.drawRect(3, 1, 9, 13);
      for (int y = 4; y <= 11; y += 2) p.drawLine(5, y, 10, y);
      break;
    default: break;
  }
  p.restore();
}

void PaintSign(QPainter& p, const QPoint& at, bool expanded) {
  p.save();
  p.setPen(QColor(128, 128, 128));
  p.setBrush(Qt::white);
  p.drawRect(at.x(), at.y(), 12, 12);
  p.setPen(Qt::black);
  p.drawLine(at.x() + 3, at.y() + 6, at.x() + 9, at.y() + 6);
  if (!expanded) p.drawLine(at.x() + 6, at.y() + 3, at.x() + 6, at.y() + 9);
  p.restore();
}
}  // namespace

TReportListModel::TReportListModel(TReportListRows& rows, std::vector<TReportListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), columns_(std::move(columns)), shown_(rows.Shown()) {}

int TReportListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TReportListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

const TReportListRow& TReportListModel::RowAt(int shownRow) const {
  return rows_.Rows().at(static_cast<std::size_t>(RecordOf(shownRow)));
}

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
    PaintSign(*p, QPoint(r.left() + s + 1, r.top() + 1), row.Expanded);
    QFont bold = option.font;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(HeaderColour(row.ColourClass));
    const QRect text(r.left() + s + 15, r.top() - 1, r.width() - s - 15, r.height());
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetrics(bold).elidedText(QString::fromStdString(row.HeaderText), Qt::ElideRight, text.width()));
    p->restore();
    return;
  }
  const bool first = index.column() == 0;
  const int indent = first ? step_ * row.IndentSteps : 0;
  p->fillRect(QRect(r.left() + indent + (first ? 2 : 0), r.top(), r.width() - indent - (first ? 2 : 0), r.height()),
              selected ? SelectedBackground : Background);
  if (!row.Separator) p->fillRect(QRect(r.left() + indent + (first ? 2 : 0), r.bottom(), r.width(), 1), RowLine);
  if (first && row.Icon >= 0) PaintIcon(*p, row.Icon, QPoint(r.left() + indent + 2, r.top()));
  const TReportListColumn& column = model_.Columns().at(static_cast<std::size_t>(index.column()));
  const QRect text(r.left() + (first ? 20 : 6), r.top(), r.width() - (first ? 26 - 4 : 12), r.height());
  p->setFont(option.font);
  p->setPen(Qt::black);
  p->drawText(text, column.Alignment | Qt::AlignVCenter | Qt::TextSingleLine,
              option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
  p->restore();
}

TReportListView::TReportListView(const std::vector<TDialogListRow>& rows, std::vector<TReportListColumn> columns,
                                 TDialogSettings settings, std::function<void(const TDialogListRow&)> goToSource,
                                 QWidget* parent)
    : QTableView(parent),
      source_(rows),
      rows_(IndentText(QFontMetrics(font())).toStdString(), QFontMetrics(font()).horizontalAdvance(IndentText(QFontMetrics(font())))),
      settings_(std::move(settings)),
      goToSource_(std::move(goToSource)) {
  for (const TDialogListRow& r : source_) rows_.Add(r.Cells, r.Header, r.IsGroup, r.ColourClass, r.Icon);
  model_ = new TReportListModel(rows_, std::move(columns), this);
  setModel(model_);
  setItemDelegate(new TReportListDelegate(*model_, rows_.Step(), this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(false);
  setWordWrap(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(RowHeight);
  horizontalHeader()->setHighlightSections(false);
  const auto spans = [this] {
    clearSpans();
    for (int i = 0; i < model_->rowCount(); ++i)
      if (model_->RowAt(i).IsGroup || model_->RowAt(i).Separator) setSpan(i, 0, 1, model_->columnCount());
  };
  spans();
  connect(model_, &QAbstractItemModel::modelReset, this, spans);
  const auto& c = model_->Columns();
  for (std::size_t i = 0; i < c.size(); ++i)
    setColumnWidth(static_cast<int>(i), settings_.ReadInt(QStringLiteral("Coordinates"), c[i].WidthKey, c[i].DefaultWidth));
}

// A page closes with its list: the widths the user set are kept for the next time.
TReportListView::~TReportListView() { SaveColumnWidths(); }

void TReportListView::SaveColumnWidths() const {
  const auto& c = model_->Columns();
  for (std::size_t i = 0; i < c.size(); ++i)
    settings_.WriteInt(QStringLiteral("Coordinates"), c[i].WidthKey, columnWidth(static_cast<int>(i)));
}

void TReportListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && event->button() == Qt::LeftButton) {
    const QRect row = visualRect(model_->index(index.row(), 0));
    const QPoint at = event->position().toPoint() - QPoint(0, row.top());
    const int shift = model_->RowAt(index.row()).ColourClass == 0 ? rows_.Step() : 0;
    // The sign of a header (in row coordinates, after a grey header's extra step).
    if (model_->RowAt(index.row()).IsGroup && rows_.ClickHitsSign(index.row(), at.x() - shift, at.y())) {
      model_->Toggle(index.row());
      return;
    }
  }
  QTableView::mousePressEvent(event);
}

void TReportListView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return QTableView::mouseDoubleClickEvent(event);
  const int record = model_->RecordOf(index.row());
  const TReportListRow& row = model_->RowAt(index.row());
  if (row.IsGroup) return model_->Toggle(index.row());
  const TDialogListRow& source = source_.at(static_cast<std::size_t>(record));
  const bool hasLine = source.Cells.size() > 5 && !source.Cells[5].empty();
  if (hasLine && goToSource_) return goToSource_(source);
  if (!hasLine) {
    // A row without a line opens or closes its group: the header its rows lead back to.
    int group = row.Parent;
    while (group >= 0 && !rows_.Rows()[static_cast<std::size_t>(group)].IsGroup)
      group = rows_.Rows()[static_cast<std::size_t>(group)].Parent;
    const std::vector<int> shown = rows_.Shown();
    const auto header = std::find(shown.begin(), shown.end(), group);
    if (group >= 0 && header != shown.end()) model_->Toggle(static_cast<int>(header - shown.begin()));
  }
}

std::vector<TReportListColumn> CallStackColumns(const std::function<QString(int)>& text) {
  return {{text(92), "Col0", 89, Qt::AlignLeft},  {text(93), "Col1", 92, Qt::AlignLeft},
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
  record = TGoToSourceRecord{};
  record.Unit = row.Cells[2];
  record.ClassName = row.Cells[3];
  record.Routine = row.Cells[4];
  record.Line = std::stoi(line.substr(0, digits));
  const std::size_t open = line.find('[');
  record.LineOffset = open != std::string::npos && open + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[open + 1]))
                          ? std::stoi(line.substr(open + 1))
                          : -1;
  record.ModuleId1 = row.ModuleId1;
  record.ModuleId2 = row.ModuleId2;
  return true;
}

}  // namespace dz
