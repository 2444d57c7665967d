/*
 * Shows one named field of a client dataset as a single-column, read-only Qt table. The model
 * listens to dataset events and resets on a layout change. The grid creates and owns its model in
 * SetDataSource, which must be called before it shows or follows any data. Row changes flow both
 * ways, from the dataset's current record to the grid's current index and back. syncing_ breaks
 * the loop in which each side's update would trigger the other.
 */
#include "DBGrid.h"

#include <QEvent>
#include <QHeaderView>

TDataSetColumnModel::TDataSetColumnModel(TDataSource& source, std::string field, QString title, QObject* parent)
    : QAbstractTableModel(parent), source_(source), field_(std::move(field)), title_(std::move(title)) {
  // The listener id is kept so that the destructor can detach this model from the dataset it still
  // references.
  listener_ = source_.DataSet.AddListener([this](TDataEvent e) { DataChanged(e); });
}

TDataSetColumnModel::~TDataSetColumnModel() { source_.DataSet.RemoveListener(listener_); }

void TDataSetColumnModel::DataChanged(TDataEvent event) {
  // A layout change resets the model so that Qt re-reads rows and cells. Every event then reports
  // the current row, turning the 1-based RecNo into a 0-based row.
  if (event == TDataEvent::deLayoutChange) Reset();
  if (OnCurrentRow && source_.DataSet.Active()) OnCurrentRow(source_.DataSet.RecNo() - 1);
}

void TDataSetColumnModel::Reset() {
  beginResetModel();
  endResetModel();
}

int TDataSetColumnModel::FieldIndex() const {
  const auto& defs = source_.DataSet.FieldDefs();
  for (std::size_t i = 0; i < defs.size(); ++i)
    if (SameText(defs[i].Name, field_)) return static_cast<int>(i);
  return -1;
}

int TDataSetColumnModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !source_.DataSet.Active()) return 0;
  return source_.DataSet.RecordCount();
}

int TDataSetColumnModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant TDataSetColumnModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !source_.DataSet.Active()) return {};
  const int field = FieldIndex();
  if (field < 0) return {};
  // Only the row is used; the model has a single column.
  return QString::fromStdString(source_.DataSet.ValueAt(index.row(), field));
}

QVariant TDataSetColumnModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 0) return title_;
  return {};
}

TDBGrid::TDBGrid(std::string field, QString title, QWidget* parent)
    : QTableView(parent), field_(std::move(field)), title_(std::move(title)) {
  // The grid is read-only and selects one whole row at a time, like a picker.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  // Tab moves the focus out of the grid instead of from cell to cell.
  setTabKeyNavigation(false);
  FitRowsToFont();
}

// Rows as tall as the text, as in a classic data grid, not Qt's roomier default.
void TDBGrid::FitRowsToFont() {
  // Lowering the minimum section size lets the rows be the font height plus 4 px even when that is
  // below Qt's usual minimum.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

void TDBGrid::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // The rows are refitted whenever the font changes.
  if (event->type() == QEvent::FontChange) FitRowsToFont();
}

void TDBGrid::SetDataSource(TDataSource& source) {
  source_ = &source;
  model_ = std::make_unique<TDataSetColumnModel>(source, field_, title_);
  setModel(model_.get());
  // The connection is made on the selection model that setModel just installed.
  model_->OnCurrentRow = [this](int row) { FollowDataSet(row); };
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { FollowGrid(current); });
}

void TDBGrid::FollowDataSet(int row) {
  // syncing_ stops FollowGrid from writing back when setCurrentIndex emits currentRowChanged; a
  // row of -1 (RecNo 0) is ignored.
  if (syncing_ || row < 0) return;
  syncing_ = true;
  const QModelIndex index = model_->index(row, 0);
  setCurrentIndex(index);
  scrollTo(index, QAbstractItemView::PositionAtTop);
  syncing_ = false;
}

void TDBGrid::FollowGrid(const QModelIndex& current) {
  if (syncing_ || !current.isValid() || !source_->DataSet.Active()) return;
  syncing_ = true;
  // SetRecNo is 1-based; if it raises a dataset event, FollowDataSet returns at once because
  // syncing_ is set.
  source_->DataSet.SetRecNo(current.row() + 1);
  syncing_ = false;
}
