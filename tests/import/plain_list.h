// The article list as the import's rules describe it: a plain vector, found by one pass over the
// rows. The reference the indexed table is checked and measured against.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "import/article_list.h"

namespace qv::testing {

class PlainList final : public ArticleList {
 public:
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  int InsertRow(std::string_view number) override {
    rows_.push_back({std::string(number), "", "", ""});
    return RowCount() - 1;
  }
  void SetCellText(int row, int column, std::string_view text) override {
    if (row >= 0 && row < RowCount() && column >= 0 && column < 4) rows_[row][column] = text;
  }
  std::string GetCellText(int row, int column) const override {
    if (row < 0 || row >= RowCount() || column < 0 || column >= 4) return {};
    return rows_[row][column];
  }
  int FindRow(std::string_view text, int column) const override {
    for (int row = 0; row < RowCount(); ++row) {
      if (GetCellText(row, column) == text) return row;
    }
    return -1;
  }
  void RemoveAllRows() override { rows_.clear(); }

 private:
  std::vector<std::array<std::string, 4>> rows_;
};

}  // namespace qv::testing
