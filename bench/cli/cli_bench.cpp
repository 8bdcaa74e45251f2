// quillvane-cli against its baselines, in one run.
//
// 1. 2,000 articles of about 5 KB of Chinese text, 8 workers, against a local nginx that answers
//    the backend's success page (the run benchmark's server): the CLI process (ledger, report,
//    one line per article) against the same core run driven headless as the window drives it,
//    after a log-in as the window's runs always are.
//    Rates of the run alone and of the whole process, and CPU time per article.
// 2. The DedeCMS test site with PHP's session lock and a fixed save time: `--sessions 4` against
//    `--sessions 1` and against `curl --parallel` on one logged-in session.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend/dede_site.h"
#include "backend/forms.h"
#include "backend/headless_window.h"
#include "backend/login.h"
#include "backend/publishing_run.h"
#include "backend/site_session.h"
#include "bench_support.h"
#include "cli/cli_front_end.h"
#include "import/import.h"
#include "support/local_servers.h"

extern char** environ;

namespace {

using qv::bench::ChineseText;
using qv::bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kArticles = 2000;
constexpr int kWorkers = 8;
constexpr int kRepeats = 7;
constexpr int kLockedArticles = 160;
constexpr char kLockedSaveMs[] = "30";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void WriteArticles(const fs::path& folder, int count, size_t bytes) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.txt", i);
    std::ofstream(folder / name, std::ios::binary) << ChineseText(i, bytes);
  }
}

// Runs a program to its end with QV_PASSWORD set, stdout and stderr into `log`; the exit status.
int RunProcess(const std::vector<std::string>& argv, const fs::path& log,
               const std::string& password = "") {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("QV_PASSWORD=")) env.emplace_back(*e);
  }
  if (!password.empty()) env.push_back("QV_PASSWORD=" + password);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct WindowRun {
  double rate = 0;
  double cpuPerArticle = 0;
  int accepted = 0;
};

// The window's run in a process of its own, started from this program's file as the CLI is
// started from its own: `cli_bench --window-run ADDRESS FOLDER` prints "rate cpu accepted".
WindowRun WindowRunInItsOwnProcess(const std::string& address, const fs::path& articles,
                                   const fs::path& dir) {
  const fs::path out = dir / "window-run.out";
  WindowRun run;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  if (RunProcess({self, "--window-run", address, articles.string()}, out) != 0) {
    return run;
  }
  std::sscanf(qv::test::ReadFile(out).c_str(), "%lf %lf %d", &run.rate, &run.cpuPerArticle,
              &run.accepted);
  return run;
}

WindowRun WindowRunHere(const std::string& address, const fs::path& articles) {
  qv::testing::HeadlessWindow headless;
  qv::ProgramState state;
  // The window's controls, as the run benchmark sets them.
  headless.SetText("编辑框_域名", address);
  headless.SetText("编辑框_更新数量", std::to_string(kArticles));
  headless.SetText("编辑框_线程数量", std::to_string(kWorkers));
  qv::ImportArticles(articles, "*.txt", headless.Articles());
  // Logged in first, as the window always is before a run (and as the CLI is).
  WindowRun result;
  if (!qv::Login(headless, state)) return result;
  headless.SelectCategory(1);
  qv::BindPublishing(&headless, &state);
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  qv::RunPublishing();
  result.rate = kArticles / Seconds(Clock::now() - start);
  result.cpuPerArticle = (CpuSeconds(RUSAGE_SELF) - cpu0) / kArticles;
  qv::BindPublishing(nullptr, nullptr);
  for (int r = 0; r < kArticles; ++r) {
    result.accepted += headless.Articles().GetCellText(r, qv::kColumnStatus) == qv::kSuccessMark;
  }
  return result;
}

struct CliRun {
  double runRate = 0;           // articles per second of the publishing run
  double runCpuPerArticle = 0;  // processor time of the process during the run
  double processRate = 0;       // articles per second of the whole process
  double cpuPerArticle = 0;
  int accepted = 0;
};

CliRun RunCli(const std::vector<std::string>& args, const fs::path& dir, int articles,
              const std::string& password) {
  static int counter = 0;
  ++counter;
  const fs::path report = dir / ("report-" + std::to_string(counter) + ".json");
  std::vector<std::string> argv = {QV_CLI_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--ledger", (dir / ("ledger-" + std::to_string(counter))).string(),
                           "--report", report.string()});
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  const int status = RunProcess(argv, dir / "cli.log", password);
  const double wall = Seconds(Clock::now() - start);
  CliRun run;
  run.cpuPerArticle = (CpuSeconds(RUSAGE_CHILDREN) - cpu0) / articles;
  run.processRate = articles / wall;
  const json doc = json::parse(qv::test::ReadFile(report), nullptr, false);
  if (status != 0 || !doc.is_object()) {
    std::printf("warning: quillvane-cli ended with %d:\n%s\n", status,
                qv::test::ReadFile(dir / "cli.log").substr(0, 2000).c_str());
    return run;
  }
  run.accepted = doc["counts"]["accepted"].get<int>();
  run.runRate = articles / doc["run_seconds"].get<double>();
  run.runCpuPerArticle = doc["run_cpu_seconds"].get<double>() / articles;
  return run;
}

void AgainstNginx(const fs::path& dir) {
  if (!qv::test::NginxServer::Available()) {
    std::printf("nginx is not installed (Debian package nginx-light); part 1 not measured\n");
    return;
  }
  const fs::path articles = dir / "articles";
  WriteArticles(articles, kArticles, 5000);

  qv::test::NginxServer nginx;
  qv::test::NginxServer::Options options;
  // The run benchmark's success page, and one category on the add-article page for the log-in.
  options.serverBody =
      "default_type \"text/html; charset=utf-8\"; "
      "location = /dede/catalog_do.php { return 200 \"<option value='3' class='option3'>tech"
      "</option>\"; } "
      "location / { return 200 \"<title>成功发布文章！</title>\"; }";
  options.accessLog = false;
  if (!nginx.Start(options)) {
    std::printf("nginx did not start:\n%s\n", nginx.ErrorLog().c_str());
    return;
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(nginx.port());

  std::vector<double> window, windowCpu, cliRun, cliRunCpu, cliProcess, cliCpu;
  for (int rep = 0; rep < kRepeats; ++rep) {
    // In a process of its own, as every CLI run is: a first run in a process pays for its
    // threads, handles and memory, later ones in the same process do not.
    const WindowRun run = WindowRunInItsOwnProcess(address, articles, dir);
    if (run.accepted != kArticles) std::printf("warning: window run accepted %d\n", run.accepted);
    window.push_back(run.rate);
    windowCpu.push_back(run.cpuPerArticle);
    const CliRun cli =
        RunCli({"publish", "--site", address, "--account", "admin", "--category", "3", "--dir",
                articles.string(), "--threads", std::to_string(kWorkers), "--sessions", "1",
                "--no-update-pages"},
               dir, kArticles, "x");
    if (cli.accepted != kArticles) std::printf("warning: CLI run accepted %d\n", cli.accepted);
    cliRun.push_back(cli.runRate);
    cliRunCpu.push_back(cli.runCpuPerArticle);
    cliProcess.push_back(cli.processRate);
    cliCpu.push_back(cli.cpuPerArticle);
  }
  const double w = Median(window), c = Median(cliRun), p = Median(cliProcess);
  std::printf("1. %d articles of ~5 KB Chinese, %d workers, loopback nginx, medians of %d runs\n",
              kArticles, kWorkers, kRepeats);
  std::printf(
      "  headless window run    : %7.0f articles/s  CPU %6.1f us/article (a process each)\n", w,
      Median(windowCpu) * 1e6);
  std::printf(
      "  quillvane-cli, its run : %7.0f articles/s  CPU %6.1f us/article  cli/window = %.2f"
      " (goal >= 0.90)\n",
      c, Median(cliRunCpu) * 1e6, c / w);
  auto spread = [](const std::vector<double>& v) {
    std::string out;
    for (const double x : v) out += " " + std::to_string(static_cast<int>(x));
    return out;
  };
  std::printf("  each run, window:%s; cli:%s\n", spread(window).c_str(), spread(cliRun).c_str());
  std::printf(
      "  quillvane-cli, process : %7.0f articles/s  CPU %6.1f us/article (whole process:"
      " start, import, hashes, log-in, ledger, report)\n",
      p, Median(cliCpu) * 1e6);
}

void AgainstLockedSite(const fs::path& dir) {
  qv::testing::DedeSite site({"--session-lock", "--save-delay-ms", kLockedSaveMs});
  if (!site.ok()) {
    std::printf("the test site did not start; part 2 not measured\n");
    return;
  }
  // The saves alone, as curl sends them: no after-save tasks, no pages after the run
  // (site_updates_bench.py measures those).
  site.Post("/_test/config", R"({"make_prenext": false})");
  const fs::path articles = dir / "locked";
  WriteArticles(articles, kLockedArticles, 2000);
  auto storedCount = [&] {
    const json stored = json::parse(site.Get("/_test/articles"), nullptr, false);
    return stored.is_array() ? static_cast<int>(stored.size()) : -1;
  };

  auto cli = [&](int sessions) {
    site.Post("/_test/reset", "{}");
    const CliRun run = RunCli(
        {"publish", "--site", site.Address(), "--account", "admin", "--category", "3", "--dir",
         articles.string(), "--threads", "4", "--sessions", std::to_string(sessions),
         "--no-update-pages"},
        dir, kLockedArticles, qv::testing::kSitePassword);
    if (storedCount() != kLockedArticles) std::printf("warning: stored %d\n", storedCount());
    return run.runRate;
  };
  const double four = cli(4);
  const double one = cli(1);

  // curl --parallel on one session that the core logged in (as a person would copy the cookies
  // of one browser log-in); the same form bodies.
  site.Post("/_test/reset", "{}");
  qv::cli::Console console;
  qv::cli::CliSettings settings;
  settings.siteAddress = site.Address();
  settings.account = "admin";
  settings.password = qv::testing::kSitePassword;
  qv::cli::CliFrontEnd frontEnd(settings, console);
  qv::ProgramState state;
  double curlRate = 0;
  if (qv::LoginSession(frontEnd, state)) {
    const std::string cookies = qv::ReadSiteCookies(state);
    const fs::path config = dir / "curl.cfg";
    std::ofstream out(config);
    std::vector<fs::path> files;
    qv::FindFiles(articles, "*.txt", files);
    for (size_t i = 0; i < files.size(); ++i) {
      qv::ArticleFields fields;
      fields.title = files[i].stem().string();
      fields.typeId = 3;
      fields.body = qv::test::ReadFile(files[i]);
      fields.pubdate = "2026-12-16 10:00:00";
      const fs::path form = dir / ("form-" + std::to_string(i));
      std::ofstream(form, std::ios::binary) << qv::BuildArticleForm(fields);
      out << "url = \"" << site.Address() << "/dede/article_add.php\"\n"
          << "data-binary = \"@" << form.string() << "\"\n"
          << "header = \"Cookie: " << cookies << "\"\n"
          << "output = \"/dev/null\"\n"
          << (i + 1 < files.size() ? "next\n" : "");
    }
    out.close();
    const auto start = Clock::now();
    const int status =
        RunProcess({"curl", "-s", "--parallel", "--parallel-max", "4", "-K", config.string()},
                   dir / "curl.log");
    curlRate = kLockedArticles / Seconds(Clock::now() - start);
    if (status != 0 || storedCount() != kLockedArticles) {
      std::printf("warning: curl ended with %d, stored %d\n", status, storedCount());
    }
  } else {
    std::printf("warning: the log-in for curl failed\n");
  }

  std::printf("2. %d articles, test site with PHP's session lock and %s ms per save, 4 workers\n",
              kLockedArticles, kLockedSaveMs);
  std::printf("  quillvane-cli --sessions 4      : %6.1f articles/s\n", four);
  std::printf("  quillvane-cli --sessions 1      : %6.1f articles/s  4/1    = %.2f (goal >= 1.5)\n",
              one, four / one);
  if (curlRate > 0) {
    std::printf(
        "  curl --parallel, one session    : %6.1f articles/s  4/curl = %.2f (goal >= 1.5)\n",
        curlRate, four / curlRate);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--window-run") {
    const WindowRun run = WindowRunHere(argv[2], argv[3]);
    std::printf("%.3f %.9f %d\n", run.rate, run.cpuPerArticle, run.accepted);
    std::fflush(stdout);
    std::_Exit(0);  // the run's detached workers may still be leaving
  }
  const bool onlyLocked = argc > 1 && std::string_view(argv[1]) == "--locked-only";
  const bool onlyNginx = argc > 1 && std::string_view(argv[1]) == "--nginx-only";
  qv::test::TempDir dir;
  if (!onlyLocked) AgainstNginx(dir.path());
  if (!onlyNginx) AgainstLockedSite(dir.path());
  return 0;
}
