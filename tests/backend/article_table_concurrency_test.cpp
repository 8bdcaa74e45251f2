// The article table shared by the window's thread (import, clearing), a run driver and workers.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "backend/article_table.h"
#include "import/article_list.h"

namespace qv {
namespace {

constexpr int kRows = 3000;
constexpr int kWorkers = 4;

std::string PathOf(int i) { return "/articles/" + std::to_string(i) + ".txt"; }

// One thread imports while workers mark, read and search rows; every operation stays whole.
TEST(ArticleTableConcurrent, ImportAndWorkersInterleaveSafely) {
  ArticleTable table;
  std::atomic<int> notifications{0};
  table.SetChangeListener([&] { notifications.fetch_add(1, std::memory_order_relaxed); });
  std::latch start(kWorkers + 1);
  std::atomic<bool> importing{true};

  std::thread importer([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRows; ++i) {
      if (table.FindRow(PathOf(i), kColumnPath) >= 0) continue;
      const int row = table.InsertRow(std::to_string(table.RowCount() + 1));
      table.SetCellText(row, kColumnTitle, std::to_string(i));
      table.SetCellText(row, kColumnPath, PathOf(i));
    }
    RenumberArticles(table);
    importing = false;
  });

  std::vector<std::thread> workers;
  std::atomic<int> badReads{0};
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      start.arrive_and_wait();
      unsigned seed = 7u * static_cast<unsigned>(w) + 1;
      do {
        const int rows = table.RowCount();
        if (rows == 0) continue;
        seed = seed * 1103515245u + 12345u;
        const int row = static_cast<int>(seed % static_cast<unsigned>(rows));
        table.SetCellText(row, kColumnStatus, w % 2 ? std::string(kSuccessMark) : "X");
        // A row being filled may read empty, but never half a text.
        const std::string path = table.GetCellText(row, kColumnPath);
        if (!path.empty()) {
          const std::string title = path.substr(10, path.size() - 14);
          if (path != PathOf(std::stoi(title))) badReads.fetch_add(1);
          if (table.FindRow(path, kColumnPath) != row) badReads.fetch_add(1);
        }
      } while (importing);
    });
  }
  importer.join();
  for (std::thread& t : workers) t.join();

  EXPECT_EQ(badReads.load(), 0);
  ASSERT_EQ(table.RowCount(), kRows);
  for (int row = 0; row < kRows; ++row) {
    ASSERT_EQ(table.GetCellText(row, kColumnNumber), std::to_string(row + 1));
    ASSERT_EQ(table.FindRow(PathOf(row), kColumnPath), row);
  }
  EXPECT_EQ(notifications.load(), 1);  // nothing took the changes: told once
}

// Clearing and refilling while workers write statuses: the refilled rows and index stay exact.
TEST(ArticleTableConcurrent, ClearingWhileWorkersWriteLosesNothingElse) {
  ArticleTable table;
  for (int i = 0; i < 100; ++i) table.InsertRow(std::to_string(i + 1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      while (!stop) {
        for (int row = w; row < 100; row += kWorkers) {
          table.SetCellText(row, kColumnStatus, "X");
          (void)table.GetCellText(row, kColumnPath);
        }
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    table.RemoveAllRows();
    for (int i = 0; i < 100; ++i) {
      const int row = table.InsertRow(std::to_string(i + 1));
      table.SetCellText(row, kColumnPath, PathOf(i));
    }
  }
  stop = true;
  for (std::thread& t : workers) t.join();
  ASSERT_EQ(table.RowCount(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(table.FindRow(PathOf(i), kColumnPath), i);
}

// Once SetChangeListener returns, the old listener is neither running nor called again.
TEST(ArticleTableConcurrent, ReplacedListenerIsNeverCalledAgain) {
  ArticleTable table;
  table.InsertRow("1");
  std::atomic<bool> retired{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
  table.SetChangeListener([&] {
    calls.fetch_add(1);
    if (retired) lateCalls.fetch_add(1);
  });
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    unsigned n = 0;
    while (!stop) table.SetCellText(0, kColumnStatus, std::to_string(++n));
  });
  // Every take lets the writer's next change tell again.
  while (calls.load() < 100) {
    table.TakeChanges();
    std::this_thread::yield();
  }
  table.SetChangeListener(nullptr);
  retired = true;
  const int before = calls.load();
  for (int i = 0; i < 1000; ++i) {
    table.TakeChanges();
    std::this_thread::yield();
  }
  stop = true;
  writer.join();
  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_EQ(calls.load(), before);
}

}  // namespace
}  // namespace qv
