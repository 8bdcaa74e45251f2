// ArticleTable: the article list's rows, shared by the window's thread, the run driver and the
// publishing workers. One mutex makes every operation indivisible; column 2 (the path) carries a
// hash index so the import's duplicate check costs O(1) per file instead of a pass over the list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/article_list.h"

namespace qv {

class ArticleTable final : public ArticleList {
 public:
  // Told that rows were added, removed or changed. Called on the changing thread after the table's
  // lock is released; it must not call back into the table. The view learns what changed by
  // comparing Shape() with what it showed last.
  using ChangeListener = std::function<void()>;

  // What a view needs to tell appended rows from a clearing: `generation` grows with every
  // RemoveAllRows.
  struct Shape {
    std::uint64_t generation = 0;
    int rows = 0;
  };

  ArticleTable() = default;
  ArticleTable(const ArticleTable&) = delete;
  ArticleTable& operator=(const ArticleTable&) = delete;

  int RowCount() const override;
  int InsertRow(std::string_view number) override;
  void SetCellText(int row, int column, std::string_view text) override;
  std::string GetCellText(int row, int column) const override;
  int FindRow(std::string_view text, int column) const override;
  void RemoveAllRows() override;

  Shape GetShape() const;
  // Replaces the listener; once this returns, the old one is not running and is never called again.
  void SetChangeListener(ChangeListener listener);

 private:
  using Row = std::array<std::string, kArticleColumnCount>;

  void IndexAdd(int row);     // caller holds mutex_
  void IndexRemove(int row);  // caller holds mutex_
  void Notify();

  mutable std::mutex mutex_;
  std::vector<Row> rows_;
  // Hash of a row's column-2 text -> that row. Several rows may share a hash (or a text); lookups
  // compare the text itself and keep the lowest row, so the first occurrence always wins.
  std::unordered_multimap<std::size_t, int> pathIndex_;
  std::uint64_t generation_ = 0;

  std::mutex listenerMutex_;
  ChangeListener listener_;
};

}  // namespace qv
