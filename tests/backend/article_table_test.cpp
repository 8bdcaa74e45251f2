/*
 * Drives a table from a single thread and compares what it reads back after rows are appended,
 * cells overwritten and the list cleared. Lookups by path get the most care, because they come
 * from an index that has to follow each write and clearing; fixed steps check it first, then
 * random operations against a plain vector. Renumbering and the change listener come last, where a
 * told listener stays quiet until TakeChanges is called.
 */
#include "backend/article_table.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// Reads through the ArticleList interface, so a whole column can be compared at once, row count
// included.
std::vector<std::string> Column(const ArticleList& list, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < list.RowCount(); ++row) cells.push_back(list.GetCellText(row, column));
  return cells;
}

TEST(ArticleTable, InsertsRowsWithOnlyTheNumberFilled) {
  ArticleTable table;
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(table.InsertRow("1"), 0);
  EXPECT_EQ(table.InsertRow("2"), 1);
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.GetCellText(1, kColumnNumber), "2");
  for (int column : {kColumnTitle, kColumnPath, kColumnStatus}) {
    EXPECT_EQ(table.GetCellText(1, column), "");
  }
}

TEST(ArticleTable, CellsOutsideTheListReadEmptyAndIgnoreWrites) {
  ArticleTable table;
  table.InsertRow("1");
  table.InsertRow("2");
  table.SetCellText(1, kColumnStatus, "X");
  EXPECT_EQ(table.GetCellText(5, kColumnStatus), "");  // row 5 of a two-row list
  EXPECT_EQ(table.GetCellText(-1, kColumnNumber), "");
  EXPECT_EQ(table.GetCellText(0, 4), "");
  EXPECT_EQ(table.GetCellText(0, -1), "");
  // Row 2 is the first one past the end. The write must not extend the list, which the row count
  // and the status column below confirm.
  table.SetCellText(2, kColumnStatus, "X");
  table.SetCellText(0, 4, "X");
  table.SetCellText(-1, 0, "X");
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(Column(table, kColumnStatus), (std::vector<std::string>{"", "X"}));
  // Row 1 does hold "X" in its status, but a column that does not exist matches nothing.
  EXPECT_EQ(table.FindRow("X", 7), -1);
}

// Title and path get the same texts, so the indexed column and a plain one must give the same
// answers. "/a/One.txt" sits in rows 0 and 2, and the lower row is the answer.
TEST(ArticleTable, FindRowIsExactCaseSensitiveAndGivesTheFirstRow) {
  ArticleTable table;
  for (const char* path : {"/a/One.txt", "/a/two.txt", "/a/One.txt"}) {
    const int row = table.InsertRow(std::to_string(table.RowCount() + 1));
    table.SetCellText(row, kColumnPath, path);
    table.SetCellText(row, kColumnTitle, path);
  }
  for (int column : {kColumnPath, kColumnTitle}) {
    EXPECT_EQ(table.FindRow("/a/One.txt", column), 0);
    EXPECT_EQ(table.FindRow("/a/two.txt", column), 1);
    EXPECT_EQ(table.FindRow("/a/one.txt", column), -1);
    EXPECT_EQ(table.FindRow("/a/One.txt ", column), -1);
    EXPECT_EQ(table.FindRow("/a/One", column), -1);
  }
}

TEST(ArticleTable, PathIndexFollowsOverwritesAndClearing) {
  ArticleTable table;
  for (int i = 0; i < 3; ++i) table.InsertRow(std::to_string(i + 1));
  EXPECT_EQ(table.FindRow("", kColumnPath), 0);  // new rows have an empty path
  table.SetCellText(0, kColumnPath, "p");
  table.SetCellText(2, kColumnPath, "p");
  // Rows 0 and 2 now hold "p", which leaves row 1 as the first with an empty path.
  EXPECT_EQ(table.FindRow("", kColumnPath), 1);
  EXPECT_EQ(table.FindRow("p", kColumnPath), 0);
  // The index has to remember row 2 as well, or "p" would be lost once row 0 stops holding it.
  table.SetCellText(0, kColumnPath, "q");  // the first occurrence goes away
  EXPECT_EQ(table.FindRow("p", kColumnPath), 2);
  EXPECT_EQ(table.FindRow("q", kColumnPath), 0);
  // Row 0 gets "p" after row 2 already has it: the lowest row wins, not the one written first.
  table.SetCellText(0, kColumnPath, "p");  // and comes back
  EXPECT_EQ(table.FindRow("p", kColumnPath), 0);
  table.RemoveAllRows();
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(table.FindRow("p", kColumnPath), -1);
  EXPECT_EQ(table.FindRow("", kColumnPath), -1);
  table.InsertRow("1");
  EXPECT_EQ(table.FindRow("", kColumnPath), 0);
  EXPECT_EQ(table.FindRow("p", kColumnPath), -1);
}

// The index against a plain pass over the rows, over random operations on few distinct paths, so
// that shared paths, overwrites and clearings come up often.
TEST(ArticleTable, PathIndexAgreesWithAPassOverTheRows) {
  // A fixed seed repeats the same operations on each run, so a failing step number can be
  // reproduced.
  std::mt19937 random(12345);
  ArticleTable table;
  std::vector<std::string> paths;  // the plain model of column 2
  const auto text = [&](int k) { return "/f/" + std::to_string(k) + ".txt"; };
  for (int step = 0; step < 20000; ++step) {
    // Of 100 values, 30 insert a row, 69 overwrite a path and 1 clears the list, so about 30 rows
    // gather between clearings and share 12 texts.
    const int op = static_cast<int>(random() % 100);
    if (op < 30) {
      table.InsertRow("n");
      paths.emplace_back();
    } else if (op < 99) {
      // With no rows there is nothing to overwrite, and the remainder below would divide by zero.
      if (paths.empty()) continue;
      const int row = static_cast<int>(random() % paths.size());
      // About one write in eight puts the path back to empty, the value new rows share.
      const std::string value = random() % 8 == 0 ? "" : text(static_cast<int>(random() % 12));
      table.SetCellText(row, kColumnPath, value);
      paths[row] = value;
    } else {
      table.RemoveAllRows();
      paths.clear();
    }
    // All 12 texts and the empty one (k = -1) are looked up after the operation, so a stale index
    // entry shows up at the step that left it.
    for (int k = -1; k < 12; ++k) {
      const std::string probe = k < 0 ? "" : text(k);
      int expected = -1;
      for (std::size_t row = 0; row < paths.size(); ++row) {
        if (paths[row] == probe) {
          expected = static_cast<int>(row);
          break;
        }
      }
      ASSERT_EQ(table.FindRow(probe, kColumnPath), expected) << "step " << step << " " << probe;
    }
  }
}

TEST(ArticleTable, RenumberingKeepsStatuses) {
  ArticleTable table;
  for (const char* number : {"5", "9", "2"}) table.InsertRow(number);
  table.SetCellText(0, kColumnStatus, std::string(kSuccessMark));
  table.SetCellText(2, kColumnStatus, std::string(kFailureMark));
  // Numbers follow the row position and not their old values: 5, 9, 2 become 1, 2, 3 with the rows
  // where they were.
  EXPECT_EQ(RenumberArticles(table), 3);
  EXPECT_EQ(Column(table, kColumnNumber), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(table, kColumnStatus),
            (std::vector<std::string>{std::string(kSuccessMark), "", "X"}));
}

TEST(ArticleTable, ShapeAndListenerReportChanges) {
  ArticleTable table;
  int calls = 0;
  table.SetChangeListener([&] { ++calls; });
  // Kept from before the first insert, to show that inserting and writing leave the generation
  // alone and clearing does not.
  const ArticleTable::Shape empty = table.GetShape();
  EXPECT_EQ(empty.rows, 0);
  table.InsertRow("1");
  table.SetCellText(0, kColumnTitle, "t");
  EXPECT_EQ(calls, 1);  // told once until the changes are taken
  table.TakeChanges();
  table.SetCellText(0, kColumnTitle, "t");  // no change, no call
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.GetShape().rows, 1);
  EXPECT_EQ(table.GetShape().generation, empty.generation);
  table.RemoveAllRows();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(table.GetShape().rows, 0);
  EXPECT_NE(table.GetShape().generation, empty.generation);
  // Lets the next change tell again, so the silence after the last insert comes from the missing
  // listener and not from an untaken change.
  table.TakeChanges();
  table.SetChangeListener(nullptr);
  table.InsertRow("1");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace qv
