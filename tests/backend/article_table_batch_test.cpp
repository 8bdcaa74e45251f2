// The article table's changes as its view takes them: in batches, a bounding range of the changed
// cells and a note of outcome changes, the listener told once per batch; and the outcomes kept
// beside the rows.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backend/article_table.h"
#include "backend/outcome.h"
#include "import/article_list.h"

namespace qv {
namespace {

constexpr int kRows = 20;

// Row and column may lie outside the table on purpose, since some cases check that such writes are
// ignored.
struct CellWrite {
  int row;
  int column;
  const char* text;
};

// The four bounds are compared only when changed is true; in the unchanged cases they just fill
// the struct.
struct RangeCase {
  const char* name;
  std::vector<CellWrite> writes;
  bool changed;
  int firstRow, lastRow, firstColumn, lastColumn;
};

// Two calls with the same text give equal outcomes, which the checks on Get and on a repeated Set
// depend on.
Outcome Rejected(const char* message) {
  Outcome outcome;
  outcome.kind = OutcomeKind::kRejected;
  outcome.message = message;
  return outcome;
}

// Numbers start at 1 while rows start at 0, so row 1 holds "2". The case that writes the text a
// cell already holds relies on this.
void Fill(ArticleTable& table, int rows) {
  for (int i = 0; i < rows; ++i) {
    const int row = table.InsertRow(std::to_string(i + 1));
    table.SetCellText(row, kColumnPath, "/a/" + std::to_string(i) + ".txt");
  }
}

// The range is one rectangle around everything written, not a list of cells. Marks on rows 12, 2
// and 17 give rows 2 to 17, and a title on row 5 with a mark on row 4 gives rows 4 to 5 from title
// through status, so the title of row 4 is inside although nothing wrote it.
TEST(ArticleTableBatches, TakeGivesTheBoundingRangeOfTheChangedCells) {
  const RangeCase cases[] = {
      {"one mark", {{3, kColumnStatus, "X"}}, true, 3, 3, kColumnStatus, kColumnStatus},
      {"marks far apart",
       {{12, kColumnStatus, "X"}, {2, kColumnStatus, "X"}, {17, kColumnStatus, "\xE2\x88\x9A"}},
       true,
       2,
       17,
       kColumnStatus,
       kColumnStatus},
      {"a title and a mark",
       {{5, kColumnTitle, "t"}, {4, kColumnStatus, "X"}},
       true,
       4,
       5,
       kColumnTitle,
       kColumnStatus},
      {"a path", {{8, kColumnPath, "/b.txt"}}, true, 8, 8, kColumnPath, kColumnPath},
      {"the text the cell holds",
       {{1, kColumnStatus, ""}, {1, kColumnNumber, "2"}},
       false,
       0,
       -1,
       0,
       -1},
      {"cells outside the list",
       {{kRows, kColumnStatus, "X"}, {-1, kColumnStatus, "X"}, {0, 4, "X"}, {0, -1, "X"}},
       false,
       0,
       -1,
       0,
       -1},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArticleTable table;
    Fill(table, kRows);
    // Filling leaves changes of its own; taking them first means that the next take holds just
    // what the case writes. The result is kept to compare the generation.
    const ArticleTable::Changes filled = table.TakeChanges();
    EXPECT_EQ(filled.shape.rows, kRows);
    for (const CellWrite& w : c.writes) table.SetCellText(w.row, w.column, w.text);
    const ArticleTable::Changes changes = table.TakeChanges();
    EXPECT_EQ(changes.shape.rows, kRows);
    // Writing cells keeps the generation; removing all rows is what changes it, as the clearing
    // test shows.
    EXPECT_EQ(changes.shape.generation, filled.shape.generation);
    EXPECT_FALSE(changes.outcomes);
    // A wrong answer here ends the whole test, later cases included, because the bounds mean
    // nothing without it.
    ASSERT_EQ(changes.CellsChanged(), c.changed);
    if (c.changed) {
      EXPECT_EQ(changes.firstRow, c.firstRow);
      EXPECT_EQ(changes.lastRow, c.lastRow);
      EXPECT_EQ(changes.firstColumn, c.firstColumn);
      EXPECT_EQ(changes.lastColumn, c.lastColumn);
    }
    // Taken once: the next take starts afresh.
    EXPECT_FALSE(table.TakeChanges().CellsChanged());
  }
}

TEST(ArticleTableBatches, RenumberingChangesTheNumberColumnOfEveryRow) {
  ArticleTable table;
  // No row number is "?", so renumbering alters all 20 cells. Rows already numbered correctly
  // would keep their text and leave the range empty.
  for (int i = 0; i < kRows; ++i) table.InsertRow("?");
  table.TakeChanges();
  EXPECT_EQ(RenumberArticles(table), kRows);
  const ArticleTable::Changes changes = table.TakeChanges();
  ASSERT_TRUE(changes.CellsChanged());
  EXPECT_EQ(changes.firstRow, 0);
  EXPECT_EQ(changes.lastRow, kRows - 1);
  EXPECT_EQ(changes.firstColumn, kColumnNumber);
  EXPECT_EQ(changes.lastColumn, kColumnNumber);
}

// Inserts, paths, marks and outcomes make 80 changes before the first take, yet the listener hears
// one call. The take makes no call itself; it only lets the next change tell again.
TEST(ArticleTableBatches, ListenerIsToldOncePerTake) {
  ArticleTable table;
  int calls = 0;
  table.SetChangeListener([&] { ++calls; });
  Fill(table, kRows);
  for (int row = 0; row < kRows; ++row) {
    table.SetCellText(row, kColumnStatus, "X");
    table.Outcomes().Set(row, Rejected("no"));
  }
  EXPECT_EQ(calls, 1);
  table.TakeChanges();
  EXPECT_EQ(calls, 1);
  // An outcome and a cell share the same single tell, so these two changes add one call, not two.
  table.Outcomes().Set(0, Rejected("again"));
  table.SetCellText(1, kColumnStatus, "\xE2\x88\x9A");
  EXPECT_EQ(calls, 2);
  table.TakeChanges();
  table.Outcomes().Set(0, Rejected("again"));  // the same outcome: no change
  table.SetCellText(1, kColumnStatus, "\xE2\x88\x9A");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(table.TakeChanges().outcomes);
  // The lambda refers to calls, which is declared after the table and so ends before it; detaching
  // leaves the table with no reference to it.
  table.SetChangeListener(nullptr);
}

TEST(ArticleTableBatches, OutcomeChangesAreToldAndTaken) {
  ArticleTable table;
  Fill(table, kRows);
  // Without this take the listener would be called as soon as it is set, and the count below would
  // not start at 0.
  table.TakeChanges();
  int calls = 0;
  table.SetChangeListener([&] { ++calls; });
  EXPECT_EQ(calls, 0);  // nothing untaken
  table.Outcomes().Set(7, Rejected("请指定文档的栏目！"));
  EXPECT_EQ(calls, 1);
  const ArticleTable::Changes changes = table.TakeChanges();
  EXPECT_TRUE(changes.outcomes);
  EXPECT_FALSE(changes.CellsChanged());
  EXPECT_EQ(table.Outcomes().Get(7), Rejected("请指定文档的栏目！"));
  EXPECT_EQ(table.Outcomes().Get(6).kind, OutcomeKind::kNone);
  // Row 7 is the only row with an outcome, so clearing it is what makes this a change.
  table.Outcomes().ClearRows(0, kRows);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(table.TakeChanges().outcomes);
  EXPECT_EQ(table.Outcomes().Get(7).kind, OutcomeKind::kNone);
  table.SetChangeListener(nullptr);
}

TEST(ArticleTableBatches, ClearingDropsTheRangeAndTheOutcomes) {
  ArticleTable table;
  Fill(table, kRows);
  const ArticleTable::Changes filled = table.TakeChanges();
  table.SetCellText(3, kColumnStatus, "X");
  table.Outcomes().Set(3, Rejected("no"));
  // The mark on row 3 is still untaken here. Its range has to go with the rows, or the view would
  // be sent to a row that no longer exists, while the note of outcome changes has to stay.
  table.RemoveAllRows();
  EXPECT_EQ(table.Outcomes().Get(3).kind, OutcomeKind::kNone);
  EXPECT_TRUE(table.Outcomes().Snapshot().empty());
  const ArticleTable::Changes cleared = table.TakeChanges();
  // A list cleared and refilled to 20 rows has the same row count as before, so the count alone
  // cannot show that the rows are new; the generation can.
  EXPECT_NE(cleared.shape.generation, filled.shape.generation);
  EXPECT_EQ(cleared.shape.rows, 0);
  EXPECT_FALSE(cleared.CellsChanged());
  EXPECT_TRUE(cleared.outcomes);
  // Refilled rows carry no reason from before.
  Fill(table, kRows);
  EXPECT_EQ(table.Outcomes().Get(3).kind, OutcomeKind::kNone);
}

TEST(ArticleTableBatches, NewListenerHearsOfChangesNotYetTaken) {
  ArticleTable table;
  Fill(table, 3);
  int calls = 0;
  table.SetChangeListener([&] { ++calls; });
  EXPECT_EQ(calls, 1);  // the rows filled before it came
  table.TakeChanges();
  table.SetCellText(0, kColumnStatus, "X");
  EXPECT_EQ(calls, 2);
  int newCalls = 0;
  // Whether a new listener is called at once depends on untaken changes, not on whether an earlier
  // listener was told. The third one, set right after a take, therefore stays silent.
  table.SetChangeListener([&] { ++newCalls; });
  EXPECT_EQ(newCalls, 1);  // told to the old one, not yet taken
  table.TakeChanges();
  table.SetChangeListener([&] { ++newCalls; });
  EXPECT_EQ(newCalls, 1);
  table.SetChangeListener(nullptr);
  EXPECT_EQ(calls, 2);
}

// Workers mark rows and set outcomes while a consumer takes the changes only when told: once the
// workers are done and the last tell is answered, nothing is left untaken, and every row was in a
// taken range. Tells never outnumber the takes that re-arm them.
TEST(ArticleTableBatches, EveryChangeIsToldAndTakenUnderConcurrentWorkers) {
  constexpr int kWorkers = 8;
  constexpr int kMarkedRows = 4000;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ArticleTable table;
    Fill(table, kMarkedRows);
    // The fill touched every row; left untaken, its range would cover them all and the coverage
    // check would prove nothing about the workers.
    table.TakeChanges();
    std::atomic<bool> told{false};
    std::atomic<int> tells{0};
    // Workers' changes set this off while the consumer reads the flag, so both variables are
    // atomic. The count rises before the flag, so a tell the consumer answers is already counted.
    table.SetChangeListener([&] {
      tells.fetch_add(1);
      told = true;
    });

    std::atomic<bool> workersDone{false};
    int takes = 0;
    bool outcomesTaken = false;
    // Only the consumer writes this until it is joined. Neighbouring elements of a vector<bool>
    // share storage, so several threads could not mark their own rows here without a lock.
    std::vector<bool> covered(kMarkedRows, false);
    std::thread consumer([&] {
      for (;;) {
        // Read before the flag on purpose. Read after it, a worker could tell and finish between
        // the two reads, and the consumer would leave with that tell unanswered.
        const bool done = workersDone;
        // Lowering the flag before the take keeps a tell that arrives during the take; lowering it
        // afterwards would wipe that tell out.
        if (told.exchange(false)) {
          const ArticleTable::Changes changes = table.TakeChanges();
          ++takes;
          outcomesTaken = outcomesTaken || changes.outcomes;
          // A take with outcome changes alone also comes through here, so the loop relies on an
          // empty range having its first row above its last.
          for (int row = changes.firstRow; row <= changes.lastRow; ++row) covered[row] = true;
          continue;
        }
        if (done) break;  // every tell came before the workers ended
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      // The worker number is copied because the loop variable moves on. Stepping by 8 gives each
      // worker its own rows: worker 3 marks 3, 11, 19 and so on.
      workers.emplace_back([&, w] {
        for (int row = w; row < kMarkedRows; row += kWorkers) {
          table.SetCellText(row, kColumnStatus, row % 3 ? "X" : "\xE2\x88\x9A");
          table.Outcomes().Set(row, Rejected(row % 2 ? "a" : "b"));
        }
      });
    }
    for (std::thread& t : workers) t.join();
    // Set only after the workers are joined, since the consumer takes it to mean that no further
    // tell can come.
    workersDone = true;
    consumer.join();

    const ArticleTable::Changes left = table.TakeChanges();
    EXPECT_FALSE(left.CellsChanged());
    EXPECT_FALSE(left.outcomes);
    EXPECT_TRUE(outcomesTaken);
    int uncovered = 0;
    for (int row = 0; row < kMarkedRows; ++row) uncovered += covered[row] ? 0 : 1;
    EXPECT_EQ(uncovered, 0);
    EXPECT_GE(tells.load(), 1);
    // The first tell needs no take before it and each later one does, so with 5 takes there can be
    // at most 6 tells.
    EXPECT_LE(tells.load(), takes + 1);
    table.SetChangeListener(nullptr);
  }
}

}  // namespace
}  // namespace qv
