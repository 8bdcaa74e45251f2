// Import of a folder of 100,000 article files into the article table, headless, against `find`
// over the same folder; then the same import again (every file already listed), and, on a
// smaller folder, the duplicate check done as a pass over the list per file, for contrast.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/article_table.h"
#include "bench_folder.h"
#include "import/import.h"
#include "import/plain_list.h"

namespace {

using qv::bench::BenchFolder;
using qv::bench::Median;
using qv::bench::TimeMs;

constexpr int kFiles = 100000;
constexpr int kRuns = 5;
constexpr int kLinearFiles = 10000;

}  // namespace

int main() {
  std::printf("creating %d empty files...\n", kFiles);
  const BenchFolder folder(kFiles);
  qv::bench::FindBaselineMs(folder.path(), kFiles);  // warm the directory cache for both sides

  std::vector<double> findMs, importMs, againMs;
  long pumps = 0;
  for (int run = 0; run < kRuns; ++run) {
    findMs.push_back(qv::bench::FindBaselineMs(folder.path(), kFiles));
    qv::ArticleTable table;
    long notifications = 0;
    table.SetChangeListener([&] { ++notifications; });
    int added = 0;
    importMs.push_back(TimeMs(
        [&] { added = qv::ImportArticles(folder.path(), "*.txt", table, [&] { ++pumps; }); }));
    againMs.push_back(TimeMs([&] { added += qv::ImportArticles(folder.path(), "*.txt", table); }));
    if (added != kFiles || table.RowCount() != kFiles ||
        table.GetCellText(kFiles - 1, qv::kColumnNumber) != std::to_string(kFiles)) {
      std::fprintf(stderr, "import gave %d rows\n", table.RowCount());
      return 1;
    }
  }
  const double find = Median(findMs);
  const double import = Median(importMs);
  const double again = Median(againMs);
  std::printf("files                         %d (median of %d runs)\n", kFiles, kRuns);
  std::printf("find | wc -l (baseline)       %8.1f ms\n", find);
  std::printf("import into ArticleTable      %8.1f ms   ratio %.2f x find\n", import,
              import / find);
  std::printf("same import again (all known) %8.1f ms   ratio %.2f x find\n", again, again / find);
  std::printf("pump calls per import         %ld\n", pumps / kRuns);

  {
    const BenchFolder small(kLinearFiles);
    const double smallFind = qv::bench::FindBaselineMs(small.path(), kLinearFiles);
    qv::ArticleTable table;
    const double indexed = TimeMs([&] { qv::ImportArticles(small.path(), "*.txt", table); });
    qv::testing::PlainList scanning;
    const double scanned = TimeMs([&] { qv::ImportArticles(small.path(), "*.txt", scanning); });
    std::printf("%d files: find %.1f ms, indexed table %.1f ms, pass-per-file list %.1f ms\n",
                kLinearFiles, smallFind, indexed, scanned);
  }
  std::printf("peak resident memory          %8.1f MB\n", qv::bench::PeakResidentMb());
  return 0;
}
