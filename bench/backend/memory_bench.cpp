// Peak memory of a run that publishes one large article: 1 MB, 10 MB and 50 MB of Chinese UTF-8
// text through the real driver, task and transfer to a local nginx that takes any body and answers
// the backend's success page. Each size runs in a child process of its own, so memory one size
// leaves with the allocator cannot hide another's. Prints the peak above the child's base (its
// resident memory just before the run) as a multiple of the article's size.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "backend/headless_window.h"
#include "backend/publishing_run.h"
#include "bench_support.h"
#include "import/import.h"
#include "support/local_servers.h"

namespace {

// A "VmRSS:"-style line of /proc/self/status, in bytes.
long long StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size())) * 1024;
  }
  return -1;
}

// Sets the peak resident size back to the current one.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

int RunOne(const std::filesystem::path& folder, const std::string& address, size_t size) {
  qv::testing::HeadlessWindow window;
  qv::ProgramState state;
  window.SetText("编辑框_域名", address);
  window.SetText("编辑框_更新数量", "1");
  window.SetText("编辑框_线程数量", "1");
  window.InsertCategory(1, "tech", 3);
  window.SelectCategory(1);
  qv::ImportArticles(folder, "*.txt", window.Articles());
  qv::BindPublishing(&window, &state);
  if (!ResetPeak()) return 2;
  const long long base = StatusBytes("VmRSS:");
  qv::RunDriver();
  const long long peak = StatusBytes("VmHWM:");
  const bool ok = window.Articles().GetCellText(0, qv::kColumnStatus) == qv::kSuccessMark;
  qv::BindPublishing(nullptr, nullptr);
  std::printf("%3zu MB article: base %6.1f MB, peak above base %7.1f MB = %.2fx the article%s\n",
              (size + (1 << 19)) >> 20, static_cast<double>(base) / (1 << 20),
              static_cast<double>(peak - base) / (1 << 20),
              static_cast<double>(peak - base) / static_cast<double>(size),
              ok ? "" : " (not accepted!)");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main() {
  if (!qv::test::NginxServer::Available()) {
    std::printf("nginx is not installed (Debian package nginx-light); nothing measured\n");
    return 0;
  }
  qv::test::NginxServer nginx;
  qv::test::NginxServer::Options options;
  options.serverBody =
      "client_max_body_size 0; location / { default_type \"text/html; charset=utf-8\"; "
      "return 200 \"<title>成功发布文章！</title>\"; }";
  options.accessLog = false;
  if (!nginx.Start(options)) {
    std::printf("nginx did not start:\n%s\n", nginx.ErrorLog().c_str());
    return 1;
  }
  const std::string address = "http://127.0.0.1:" + std::to_string(nginx.port());

  int failures = 0;
  for (const size_t megabytes : {1, 10, 50}) {
    qv::test::TempDir dir;
    size_t size = 0;
    {
      const std::string text = qv::bench::ChineseText(static_cast<int>(megabytes), megabytes << 20);
      size = text.size();
      std::ofstream(dir.path() / "article.txt", std::ios::binary) << text;
    }
    const pid_t child = ::fork();
    if (child == 0) ::_exit(RunOne(dir.path(), address, size));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
