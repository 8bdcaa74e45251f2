// The Qt view's model over ArticleTable. The table is the one store of rows; this model only keeps
// the shape it last showed (generation and row count) and learns about changes through queued,
// coalesced notifications, so workers never touch the view and a 100,000-row import redraws a few
// dozen times instead of once per cell.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <atomic>
#include <cstdint>

#include "app/article_table.h"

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

 private:
  void OnTableChanged();  // any thread

  ArticleTable& table_;
  std::uint64_t generation_ = 0;
  int rows_ = 0;
  std::atomic<bool> notifyPending_{false};
  QTimer syncTimer_;
};

// A cell's text as the view shows it: UTF-8, except the path, which is the file system's own bytes.
QString ArticleCellDisplayText(int column, const std::string& cell);

}  // namespace qv
