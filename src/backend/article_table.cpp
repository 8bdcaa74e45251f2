/*
 * Keeps the rows and the path index in step under mutex_ and boils changes down to few notices. A
 * row change is made and recorded with mutex_ held, then told through Changed() after its release,
 * because SetChangeListener takes listenerMutex_ first and mutex_ second, and the opposite order
 * could deadlock. told_ swallows further notices until TakeChanges or a new listener re-arms it.
 */
#include "backend/article_table.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

std::size_t HashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

bool ValidColumn(int column) { return column >= 0 && column < kArticleColumnCount; }

}  // namespace

ArticleTable::ArticleTable() {
  outcomes_.SetChangeListener([this] {
    outcomesChanged_ = true;
    Changed();
  });
}

// outcomes_ is declared before the listener members and so is destroyed after them; its callback,
// which captures this, must go first.
ArticleTable::~ArticleTable() { outcomes_.SetChangeListener(nullptr); }

int ArticleTable::RowCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

int ArticleTable::InsertRow(std::string_view number) {
  int row;
  {
    std::lock_guard lock(mutex_);
    row = static_cast<int>(rows_.size());
    rows_.emplace_back();
    rows_.back()[kColumnNumber] = number;
    // Even the empty path is indexed, so each row has one entry for IndexRemove to find later.
    IndexAdd(row);
  }
  Changed();
  return row;
}

void ArticleTable::SetCellText(int row, int column, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || !ValidColumn(column)) return;
    std::string& cell = rows_[row][column];
    if (cell == text) return;
    // The entry is found by the hash of the old text, so it must go before the cell is
    // overwritten.
    if (column == kColumnPath) IndexRemove(row);
    cell.assign(text);
    if (column == kColumnPath) IndexAdd(row);
    MarkCell(row, column);
  }
  Changed();
}

std::string ArticleTable::GetCellText(int row, int column) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || !ValidColumn(column)) return {};
  return rows_[row][column];
}

int ArticleTable::FindRow(std::string_view text, int column) const {
  std::lock_guard lock(mutex_);
  if (!ValidColumn(column)) return -1;
  if (column == kColumnPath) {
    int first = -1;
    const auto [begin, end] = pathIndex_.equal_range(HashText(text));
    // Equal hashes come in no set order, so the scan goes on after a hit: with the same path in
    // rows 7 and 3, the answer is 3.
    for (auto it = begin; it != end; ++it) {
      const int row = it->second;
      if ((first < 0 || row < first) && rows_[row][kColumnPath] == text) first = row;
    }
    return first;
  }
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row][column] == text) return static_cast<int>(row);
  }
  return -1;
}

void ArticleTable::RemoveAllRows() {
  {
    std::lock_guard lock(mutex_);
    rows_.clear();
    rows_.shrink_to_fit();
    pathIndex_.clear();
    pathIndex_.rehash(0);
    // Without this, clearing five rows and adding five would leave the same shape as before.
    ++generation_;
    dirtyFirstRow_ = 0;
    dirtyLastRow_ = -1;
  }
  // The reasons go with their rows. Outside mutex_: the outcome table tells of the change through
  // Changed(), which takes no table lock but calls the listener, which must run with none held.
  outcomes_.Clear();
  Changed();
}

ArticleTable::Shape ArticleTable::GetShape() const {
  std::lock_guard lock(mutex_);
  return Shape{generation_, static_cast<int>(rows_.size())};
}

ArticleTable::Changes ArticleTable::TakeChanges() {
  Changes changes;
  std::lock_guard lock(mutex_);
  // Re-armed before the take: a change that misses this take finds told_ false and tells.
  told_ = false;
  changes.shape = Shape{generation_, static_cast<int>(rows_.size())};
  changes.firstRow = dirtyFirstRow_;
  changes.lastRow = dirtyLastRow_;
  changes.firstColumn = dirtyFirstColumn_;
  changes.lastColumn = dirtyLastColumn_;
  // An outcome changed between the re-arming and this line is taken here and also told, so a later
  // take may find nothing new.
  changes.outcomes = outcomesChanged_.exchange(false);
  taken_ = changes.shape;
  dirtyFirstRow_ = 0;
  dirtyLastRow_ = -1;
  return changes;
}

void ArticleTable::SetChangeListener(ChangeListener listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = std::move(listener);
  if (!listener_) return;
  // Re-armed before the look, as in TakeChanges, so a change it misses still tells (and waits for
  // listenerMutex_, then reaches the new listener).
  told_ = false;
  bool untaken;
  {
    std::lock_guard tableLock(mutex_);
    // Appended rows mark no cell; only the shape shows them, as when 3 rows were taken and 5 are
    // there now.
    untaken = dirtyFirstRow_ <= dirtyLastRow_ || outcomesChanged_ ||
              taken_.generation != generation_ || taken_.rows != static_cast<int>(rows_.size());
  }
  if (untaken && !told_.exchange(true)) listener_();
}

void ArticleTable::MarkCell(int row, int column) {
  if (dirtyFirstRow_ > dirtyLastRow_) {
    dirtyFirstRow_ = dirtyLastRow_ = row;
    dirtyFirstColumn_ = dirtyLastColumn_ = column;
    return;
  }
  // The range is one rectangle: marks at (2, 1) and (5, 3) give rows 2 to 5, columns 1 to 3.
  dirtyFirstRow_ = std::min(dirtyFirstRow_, row);
  dirtyLastRow_ = std::max(dirtyLastRow_, row);
  dirtyFirstColumn_ = std::min(dirtyFirstColumn_, column);
  dirtyLastColumn_ = std::max(dirtyLastColumn_, column);
}

void ArticleTable::Changed() {
  if (!told_.exchange(true)) Notify();
}

void ArticleTable::IndexAdd(int row) { pathIndex_.emplace(HashText(rows_[row][kColumnPath]), row); }

void ArticleTable::IndexRemove(int row) {
  const auto [begin, end] = pathIndex_.equal_range(HashText(rows_[row][kColumnPath]));
  for (auto it = begin; it != end; ++it) {
    // Other rows may share the hash, so the entry is picked by its row.
    if (it->second == row) {
      pathIndex_.erase(it);
      return;
    }
  }
}

void ArticleTable::Notify() {
  // Held during the call, so SetChangeListener waits for a running listener; a listener calling it
  // would block itself.
  std::lock_guard lock(listenerMutex_);
  if (listener_) listener_();
}

}  // namespace qv
