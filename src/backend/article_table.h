// ArticleTable: the article list's rows, shared by the window's thread, the run driver and the
// publishing workers. One mutex makes every operation indivisible; column 2 (the path) carries a
// hash index so the import's duplicate check costs O(1) per file instead of a pass over the list.
// Beside the rows it keeps the outcome of every row a run touched.
//
// Changes are handed to the view in batches: the table gathers what changed (a bounding range of
// cells, whether any outcome changed) until its one consumer takes it, and tells the listener only
// of the first change after each take, so thousands of marks set from workers cost the window's
// thread one notification and one redraw per batch instead of one per mark.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/outcome.h"
#include "import/article_list.h"

namespace qv {

class ArticleTable final : public ArticleList {
 public:
  // Told that something changed (rows added or cleared, a cell, an outcome) since the last
  // TakeChanges: once, on the thread of the first such change and with no table lock held, and not
  // again until TakeChanges is called. It must not call back into the table.
  using ChangeListener = std::function<void()>;

  // What a view needs to tell appended rows from a clearing: `generation` grows with every
  // RemoveAllRows.
  struct Shape {
    std::uint64_t generation = 0;
    int rows = 0;
  };

  // What changed since the last TakeChanges, with the table's shape at the moment of the take.
  // Cells: the bounding range of rows [firstRow, lastRow] and columns [firstColumn, lastColumn]
  // whose text changed (rows appended since may lie inside it); none when firstRow > lastRow.
  // A RemoveAllRows drops the cell range gathered before it.
  struct Changes {
    Shape shape;
    int firstRow = 0;
    int lastRow = -1;
    int firstColumn = 0;
    int lastColumn = -1;
    // Some row's outcome changed; the outcome table keeps no note of which.
    bool outcomes = false;

    bool CellsChanged() const { return firstRow <= lastRow; }
  };

  ArticleTable();
  ~ArticleTable() override;
  ArticleTable(const ArticleTable&) = delete;
  ArticleTable& operator=(const ArticleTable&) = delete;

  int RowCount() const override;
  int InsertRow(std::string_view number) override;
  void SetCellText(int row, int column, std::string_view text) override;
  std::string GetCellText(int row, int column) const override;
  int FindRow(std::string_view text, int column) const override;
  void RemoveAllRows() override;

  // The outcomes of the rows, by row index; RemoveAllRows clears them with the rows.
  OutcomeTable& Outcomes() { return outcomes_; }
  const OutcomeTable& Outcomes() const { return outcomes_; }

  Shape GetShape() const;
  // Hands over what changed and starts gathering afresh; the listener is told again on the next
  // change. Meant for one consumer (the view's model).
  Changes TakeChanges();
  // Replaces the listener; once this returns, the old one is not running and is never called again.
  // A change not yet taken is told to the new listener at once.
  void SetChangeListener(ChangeListener listener);

 private:
  using Row = std::array<std::string, kArticleColumnCount>;

  void IndexAdd(int row);              // caller holds mutex_
  void IndexRemove(int row);           // caller holds mutex_
  void MarkCell(int row, int column);  // caller holds mutex_
  void Changed();  // after a change, with no lock held: tells the listener if it has not been told
  void Notify();

  mutable std::mutex mutex_;
  std::vector<Row> rows_;
  // Hash of a row's column-2 text -> that row. Several rows may share a hash (or a text); lookups
  // compare the text itself and keep the lowest row, so the first occurrence always wins.
  std::unordered_multimap<std::size_t, int> pathIndex_;
  std::uint64_t generation_ = 0;

  // Gathered since the last TakeChanges (under mutex_): the shape then and the cell range since.
  Shape taken_;
  int dirtyFirstRow_ = 0, dirtyLastRow_ = -1, dirtyFirstColumn_ = 0, dirtyLastColumn_ = -1;
  // Atomic rather than under mutex_: the outcome table tells of its changes without it.
  std::atomic<bool> outcomesChanged_{false};
  // The listener has been told of changes not yet taken.
  std::atomic<bool> told_{false};

  OutcomeTable outcomes_;

  std::mutex listenerMutex_;
  ChangeListener listener_;
};

}  // namespace qv
