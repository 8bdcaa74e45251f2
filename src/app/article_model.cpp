#include "app/article_model.h"

#include <QFile>
#include <QMetaObject>

namespace qv {
namespace {

// Coalesces bursts of changes (an import, a renumbering) into one redraw per interval.
constexpr int kSyncIntervalMs = 20;

}  // namespace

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
  syncTimer_.setInterval(kSyncIntervalMs);
  connect(&syncTimer_, &QTimer::timeout, this, &ArticleModel::Sync);
  const ArticleTable::Shape shape = table_.GetShape();
  generation_ = shape.generation;
  rows_ = shape.rows;
  table_.SetChangeListener([this] { OnTableChanged(); });
}

ArticleModel::~ArticleModel() { table_.SetChangeListener(nullptr); }

void ArticleModel::OnTableChanged() {
  if (notifyPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        notifyPending_ = false;
        if (!syncTimer_.isActive()) syncTimer_.start();
      },
      Qt::QueuedConnection);
}

void ArticleModel::Sync() {
  syncTimer_.stop();
  const ArticleTable::Shape shape = table_.GetShape();
  if (shape.generation != generation_ || shape.rows < rows_) {
    beginResetModel();
    generation_ = shape.generation;
    rows_ = shape.rows;
    endResetModel();
    return;
  }
  if (shape.rows > rows_) {
    beginInsertRows(QModelIndex(), rows_, shape.rows - 1);
    rows_ = shape.rows;
    endInsertRows();
  }
  if (rows_ > 0) {
    emit dataChanged(index(0, 0), index(rows_ - 1, kArticleColumnCount - 1), {Qt::DisplayRole});
  }
}

int ArticleModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int ArticleModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kArticleColumnCount;
}

QVariant ArticleModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      // A row that vanished since the last Sync reads as the empty text.
      return ArticleCellDisplayText(index.column(),
                                    table_.GetCellText(index.row(), index.column()));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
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
