// The import of 100,000 files through the window's import button (offscreen): the table, the
// model's coalesced updates, the view and an event pump after every file, against `find`.
#include <QApplication>
#include <QPushButton>
#include <cstdio>
#include <optional>

#include "app/article_model.h"
#include "backend/article_table.h"
#include "app/article_view.h"
#include "app/main_window.h"
#include "bench_folder.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  constexpr int kFiles = 100000;
  std::printf("creating %d empty files...\n", kFiles);
  const qv::bench::BenchFolder folder(kFiles);
  qv::bench::FindBaselineMs(folder.path(), kFiles);

  qv::ArticleTable table;
  qv::MainWindow window(table);
  window.show();
  QCoreApplication::processEvents();
  const QString chosen = QString::fromStdString(folder.path());
  window.SetFolderChooser([chosen] { return std::optional<QString>(chosen); });
  auto* button = window.findChild<QPushButton*>(QStringLiteral("导入按钮"));

  const double find = qv::bench::FindBaselineMs(folder.path(), kFiles);
  const double import = qv::bench::TimeMs([&] { button->click(); });
  const double again = qv::bench::TimeMs([&] { button->click(); });
  // Scroll to the end and repaint: the view must not walk every row.
  const double scroll = qv::bench::TimeMs([&] {
    window.View().scrollToBottom();
    window.repaint();
  });
  // What the event pump after every file costs on its own.
  const double pumps = qv::bench::TimeMs([] {
    for (int i = 0; i < kFiles; ++i) qv::ProcessWindowEvents();
  });
  if (window.Model().rowCount() != kFiles) {
    std::fprintf(stderr, "the view shows %d rows\n", window.Model().rowCount());
    return 1;
  }
  std::printf("find | wc -l (baseline)         %8.1f ms\n", find);
  std::printf("import button, window offscreen %8.1f ms   ratio %.2f x find\n", import,
              import / find);
  std::printf("same import again               %8.1f ms   ratio %.2f x find\n", again,
              again / find);
  std::printf("%d event pumps on their own    %8.1f ms\n", kFiles, pumps);
  std::printf("scroll to row %d and repaint %8.1f ms\n", kFiles, scroll);
  std::printf("peak resident memory            %8.1f MB\n", qv::bench::PeakResidentMb());
  return 0;
}
