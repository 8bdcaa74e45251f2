/*
 * Changes in the table reach the view by a relay between threads. The table's listener runs on
 * whichever thread made the change and only posts a call to the model's thread; there a
 * single-shot timer spaces the batches, and Sync takes everything accumulated and turns it into
 * model signals. rows_ and generation_ describe what the view has been told, not what the table
 * holds now, and they move only in Sync once the model is built. Cell texts are not cached but
 * read from the table on demand.
 */
#include "app/article_model.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>

namespace qv {

const int ArticleModel::kColumnWidths[kArticleColumnCount] = {40, 140, 180, 50};

QString ArticleCellDisplayText(int column, const std::string& cell) {
  if (column == kColumnPath) {
#ifdef _WIN32
    return QString::fromUtf8(cell);
#else
    return QFile::decodeName(QByteArray::fromStdString(cell));
#endif
  }
  return QString::fromUtf8(cell);
}

ArticleModel::ArticleModel(ArticleTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
  syncTimer_.setSingleShot(true);
  syncTimer_.setTimerType(Qt::PreciseTimer);
  connect(&syncTimer_, &QTimer::timeout, this, &ArticleModel::Sync);
  // Takes what has piled up so far as the baseline, so the first Sync reports only what came
  // later.
  const ArticleTable::Changes start = table_.TakeChanges();
  generation_ = start.shape.generation;
  rows_ = start.shape.rows;
  table_.SetChangeListener([this] { OnTableChanged(); });
}

// The listener captures this, so it must be gone before the members are. Calls already queued are
// dropped by Qt, since the model is their context object.
ArticleModel::~ArticleModel() { table_.SetChangeListener(nullptr); }

void ArticleModel::OnTableChanged() {
  // The table tells once per batch; the flag only guards against a second tell racing a take.
  if (notifyPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the changes are taken: a change arriving during the take then queues
        // another call instead of being lost.
        notifyPending_ = false;
        ScheduleSync();
      },
      Qt::QueuedConnection);
}

void ArticleModel::ScheduleSync() {
  // A running timer will end in a Sync that takes everything, so this change needs no timer of its
  // own.
  if (syncTimer_.isActive()) return;
  // The first change after a quiet spell shows at once; the next batch waits out the frame.
  const qint64 sinceLast = sinceSync_.isValid() ? sinceSync_.elapsed() : kBatchIntervalMs;
  if (sinceLast >= kBatchIntervalMs) {
    Sync();
  } else {
    // A change 5 ms after the last Sync waits the remaining 11 ms.
    syncTimer_.start(static_cast<int>(kBatchIntervalMs - sinceLast));
  }
}

void ArticleModel::Sync() {
  // Sync can also be called directly, which makes a pending timed one redundant.
  syncTimer_.stop();
  sinceSync_.start();
  const ArticleTable::Changes changes = table_.TakeChanges();
  const ArticleTable::Shape& shape = changes.shape;
  // A new generation means the old rows are gone even if the count has since grown past rows_, so
  // comparing counts alone would mistake a refill for appended rows. The reset makes the view read
  // everything again, so no cell signals follow.
  if (shape.generation != generation_ || shape.rows < rows_) {
    beginResetModel();
    generation_ = shape.generation;
    rows_ = shape.rows;
    endResetModel();
    return;
  }
  // Kept from before the insertion to clamp the redraw. With 10 rows shown and 12 in the table,
  // rows 10 to 11 are inserted, and a change over rows 8 to 11 redraws only 8 to 9.
  const int shown = rows_;
  if (shape.rows > rows_) {
    beginInsertRows(QModelIndex(), rows_, shape.rows - 1);
    rows_ = shape.rows;
    endInsertRows();
  }
  // Rows just inserted are drawn afresh anyway; only cells the view already showed are redrawn.
  if (changes.CellsChanged() && changes.firstRow < shown) {
    emit dataChanged(index(changes.firstRow, changes.firstColumn),
                     index(std::min(changes.lastRow, shown - 1), changes.lastColumn),
                     {Qt::DisplayRole});
  }
  // The outcome table does not say which rows changed: the whole status column's tooltips did.
  if (changes.outcomes && rows_ > 0) {
    emit dataChanged(index(0, kColumnStatus), index(rows_ - 1, kColumnStatus), {Qt::ToolTipRole});
  }
}

int ArticleModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int ArticleModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kArticleColumnCount;
}

QVariant ArticleModel::data(const QModelIndex& index, int role) const {
  // Bounded by the rows announced to the view, not by the table's current count, which may already
  // differ.
  if (!index.isValid() || index.row() >= rows_) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      // A row that vanished since the last Sync reads as the empty text.
      return ArticleCellDisplayText(index.column(),
                                    table_.GetCellText(index.row(), index.column()));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::ToolTipRole: {
      if (index.column() != kColumnStatus) return QVariant();
      const std::string text = OutcomeText(table_.Outcomes().Get(index.row()));
      if (text.empty()) return QVariant();
      return QString::fromUtf8(text);
    }
    default:
      return QVariant();
  }
}

QVariant ArticleModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kArticleColumnCount) {
    return QVariant();
  }
  static const char* const kTitles[kArticleColumnCount] = {"序号", "标题", "文章", "状态"};
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromUtf8(kTitles[section]);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
      return QVariant();
  }
}

Qt::ItemFlags ArticleModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace qv
