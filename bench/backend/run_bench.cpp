// A whole publishing run, headless through the real driver and tasks: 2,000 articles of about
// 5 KB of Chinese text, 8 workers, against a local nginx that answers the backend's success page.
// Beside it, in the same run, the same form bodies posted by `xargs -P 8 curl` and by a Python
// `requests` thread pool of 8. Then the process CPU time of a run against a server that answers
// after one second (2 workers, 10 articles), to show that the driver's wait costs no processor.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backend/forms.h"
#include "backend/headless_window.h"
#include "backend/publishing_run.h"
#include "bench_support.h"
#include "import/import.h"
#include "support/local_servers.h"
#include "support/scripted_server.h"

namespace {

using qv::bench::ChineseText;
using qv::bench::Median;

using Clock = std::chrono::steady_clock;
constexpr int kArticles = 2000;
constexpr int kWorkers = 8;
constexpr int kRepeats = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system time of this process, summed over its threads. RUSAGE_SELF leaves out child
// processes, so the figure is meaningful only as a difference around work done in this process,
// not around Shell().
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Blocks until the command ends, so clock readings around a call span the whole command. The
// result is the raw status of std::system, not a plain exit code; callers only compare it with 0,
// which means success.
int Shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
  // A machine without nginx counts as skipped, with exit code 0; an nginx that is present but does
  // not start ends with 1 further down.
  if (!qv::test::NginxServer::Available()) {
    std::printf("nginx is not installed (Debian package nginx-light); nothing measured\n");
    return 0;
  }
  qv::test::TempDir dir;
  const auto articles = dir / "articles";
  const auto forms = dir / "forms";
  std::filesystem::create_directories(articles);
  std::filesystem::create_directories(forms);
  for (int i = 0; i < kArticles; ++i) {
    char name[32];
    // The zero padding makes name order equal number order, and lets the pattern "0000?.txt" at
    // the end pick exactly 00000.txt to 00009.txt.
    std::snprintf(name, sizeof name, "%05d.txt", i);
    const std::string text = ChineseText(i, 5000);
    std::ofstream(articles / name, std::ios::binary) << text;
    qv::ArticleFields f;
    f.title = name;
    f.source = "www.baidu.com";
    f.typeId = 3;
    f.body = text;
    f.pubdate = "2026-12-16 10:00:00";
    // Encoding the forms here keeps that work out of the curl and Python timings. The temporary
    // stream closes at the end of the statement, so each file is complete before another process
    // reads it.
    std::ofstream(forms / name, std::ios::binary) << qv::BuildArticleForm(f);
  }

  qv::test::NginxServer nginx;
  qv::test::NginxServer::Options options;
  options.serverBody =
      "location / { default_type \"text/html; charset=utf-8\"; "
      "return 200 \"<title>成功发布文章！</title>\"; }";
  options.accessLog = false;
  if (!nginx.Start(options)) {
    std::printf("nginx did not start:\n%s\n", nginx.ErrorLog().c_str());
    return 1;
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(nginx.port());
  const std::string url = address + "/dede/article_add.php";

  // Quillvane: the real driver and tasks over a headless window.
  std::vector<double> ours;
  for (int rep = 0; rep < kRepeats; ++rep) {
    // A new window and state for each repeat: marks left by an earlier one would otherwise be
    // counted as accepted again.
    qv::testing::HeadlessWindow window;
    qv::ProgramState state;
    window.SetText("编辑框_域名", address);
    window.SetText("编辑框_更新数量", std::to_string(kArticles));
    window.SetText("编辑框_线程数量", std::to_string(kWorkers));
    window.InsertCategory(1, "tech", 3);
    window.SelectCategory(1);
    qv::ImportArticles(articles, "*.txt", window.Articles());
    qv::BindPublishing(&window, &state);
    // The clock starts after import and binding, so the rate covers RunDriver alone.
    const auto start = Clock::now();
    qv::RunDriver();
    ours.push_back(kArticles / Seconds(Clock::now() - start));
    int accepted = 0;
    for (int r = 0; r < kArticles; ++r) {
      accepted += window.Articles().GetCellText(r, qv::kColumnStatus) == qv::kSuccessMark;
    }
    // The bound pointers refer to locals of this loop body, so they are cleared before those are
    // destroyed.
    qv::BindPublishing(nullptr, nullptr);
    // The rate above divides kArticles by the time whatever the outcome; this warning tells that
    // it includes articles without a success mark.
    if (accepted != kArticles)
      std::printf("warning: only %d of %d accepted\n", accepted, kArticles);
  }

  // xargs -P 8 curl: one curl process per article, the same form bodies.
  std::vector<double> xargs;
  // The cd lets the bare names from ls work as @{} file arguments. --data-binary sends each file
  // byte for byte, and the timing includes starting a curl process per article.
  const std::string xargsCommand = "cd '" + forms.string() +
                                   "' && ls | xargs -P 8 -I{} curl -s -o /dev/null "
                                   "-H 'Content-Type: application/x-www-form-urlencoded' "
                                   "--data-binary @{} '" +
                                   url + "'";
  for (int rep = 0; rep < kRepeats; ++rep) {
    const auto start = Clock::now();
    if (Shell(xargsCommand) != 0) std::printf("warning: xargs curl failed\n");
    xargs.push_back(kArticles / Seconds(Clock::now() - start));
  }

  // Python requests, a thread pool of 8 with one session per thread.
  std::vector<double> python;
  const auto script = dir / "post.py";
  // The script reads all bodies before starting its own clock, so interpreter start and file
  // reading are not in its rate. It prints the rate first, then the number of successful answers.
  std::ofstream(script) << R"(import concurrent.futures, os, sys, threading, time
import requests
folder, url = sys.argv[1], sys.argv[2]
bodies = [open(os.path.join(folder, n), 'rb').read() for n in sorted(os.listdir(folder))]
local = threading.local()
def post(body):
    s = getattr(local, 's', None)
    if s is None:
        s = local.s = requests.Session()
    r = s.post(url, data=body, headers={'Content-Type': 'application/x-www-form-urlencoded'})
    return '成功' in r.content.decode('utf-8', 'replace')
start = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(8) as pool:
    ok = sum(pool.map(post, bodies))
print(len(bodies) / (time.monotonic() - start), ok)
)";
  const bool havePython = Shell("python3 -c 'import requests' >/dev/null 2>&1") == 0;
  for (int rep = 0; havePython && rep < kRepeats; ++rep) {
    const std::string command = "python3 '" + script.string() + "' '" + forms.string() + "' '" +
                                url + "' > '" + (dir / "py.out").string() + "'";
    // Leaving the loop keeps the rates of earlier repeats; if the first one fails, the list stays
    // empty and the report says "not measured".
    if (Shell(command) != 0) break;
    // atof stops at the space after the first number: "1500.5 2000" gives 1500.5, and the success
    // count is ignored.
    python.push_back(std::atof(qv::test::ReadFile(dir / "py.out").c_str()));
  }

  const double q = Median(ours), x = Median(xargs);
  std::printf("publishing run, %d articles of ~5 KB Chinese, %d workers, medians of %d runs\n",
              kArticles, kWorkers, kRepeats);
  std::printf("  quillvane run driver : %8.0f articles/s\n", q);
  std::printf("  xargs -P 8 curl      : %8.0f articles/s   quillvane/xargs  = %.2f\n", x, q / x);
  if (!python.empty()) {
    const double p = Median(python);
    std::printf("  python requests x8   : %8.0f articles/s   quillvane/python = %.2f\n", p, q / p);
  } else {
    std::printf("  python requests x8   : not measured (python3-requests missing)\n");
  }

  // A server that answers after one second: the driver must sleep, not spin.
  qv::test::ScriptedServer slow([](const qv::test::RecordedRequest&) {
    qv::test::Reply r = qv::test::Reply::Http(200, "Content-Type: text/html; charset=utf-8",
                                              "\xE6\x88\x90\xE5\x8A\x9F");
    // With one request per article, 10 articles over 2 workers make five turns of one second,
    // about 5 s of wall time spent almost wholly waiting.
    r.delay = std::chrono::seconds(1);
    return r;
  });
  {
    qv::testing::HeadlessWindow window;
    qv::ProgramState state;
    window.SetText("编辑框_域名", "http://" + slow.HostPort());
    window.SetText("编辑框_更新数量", "10");
    window.SetText("编辑框_线程数量", "2");
    qv::ImportArticles(articles, "0000?.txt", window.Articles());
    qv::BindPublishing(&window, &state);
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    qv::RunDriver();
    const double wall = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpu0;
    qv::BindPublishing(nullptr, nullptr);
    // For example, 0.05 s of CPU over 5 s of wall time prints as 1.0%. CPU time adds up all
    // threads, so a spinning wait would show as a large share.
    std::printf(
        "slow server (1 s per answer), 10 articles, 2 workers: wall %.2f s, "
        "process CPU %.3f s (%.1f%% of one core)\n",
        wall, cpu, 100.0 * cpu / wall);
  }
  return 0;
}
