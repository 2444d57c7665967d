#pragma once
// A data grid: one column of a client dataset through its data source. The grid's
// current row is the dataset's current row, both ways.
#include <QAbstractTableModel>
#include <QTableView>
#include <memory>

#include "TDataSource.h"

class TDataSetColumnModel : public QAbstractTableModel {
 public:
  TDataSetColumnModel(TDataSource& source, std::string field, QString title, QObject* parent = nullptr);
  ~TDataSetColumnModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Called with the dataset's new current row (0-based) after it moved.
  std::function<void(int)> OnCurrentRow;
  void Reset();

 private:
  void DataChanged(TDataEvent event);
  int FieldIndex() const;

  TDataSource& source_;
  std::string field_;
  QString title_;
  int listener_;
};

class TDBGrid : public QTableView {
 public:
  TDBGrid(std::string field, QString title, QWidget* parent = nullptr);

  // Binds the grid to its data source once the data module exists.
  void SetDataSource(TDataSource& source);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void FitRowsToFont();
  void FollowDataSet(int row);
  void FollowGrid(const QModelIndex& current);

  std::string field_;
  QString title_;
  TDataSource* source_ = nullptr;
  std::unique_ptr<TDataSetColumnModel> model_;
  bool syncing_ = false;
};
