// The Qt view's model over ArticleTable. The table is the one store of rows; this model only keeps
// the shape it last showed (generation and row count) and takes the table's changes in batches, at
// most one per frame: one queued notification per batch, then appended rows, one dataChanged over
// the bounding range of the changed cells and one for the outcomes (the status column's tooltips).
// Workers never touch the view, a 100,000-row import redraws a few dozen times instead of once per
// cell, and a mark on a row out of sight repaints nothing.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cstdint>

#include "backend/article_table.h"

namespace qv {

class ArticleModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ArticleModel(ArticleTable& table, QObject* parent = nullptr);
  ~ArticleModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Shows the table as it is now. Window's thread only.
  void Sync();

  static const int kColumnWidths[kArticleColumnCount];
  // The shortest time between two batches: one frame at 60 a second.
  static constexpr int kBatchIntervalMs = 16;

 private:
  void OnTableChanged();  // any thread
  void ScheduleSync();    // window's thread

  ArticleTable& table_;
  std::uint64_t generation_ = 0;
  int rows_ = 0;
  std::atomic<bool> notifyPending_{false};
  QTimer syncTimer_;
  QElapsedTimer sinceSync_;  // invalid until the first Sync
};

// A cell's text as the view shows it: UTF-8, except the path, which is the file system's own bytes.
QString ArticleCellDisplayText(int column, const std::string& cell);

}  // namespace qv
