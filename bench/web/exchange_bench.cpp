// Publishing-style load on the exchange: N small add-article forms posted with WebRequestObject
// (a cookie text, the default header lines) from 8 threads to a local nginx that answers a fixed
// page. Measured in the same run, on the same endpoint and the same bodies:
//   - ours, idle connections kept for later calls (the default), and a new connection per call;
//   - optionally (--shared-cache) raw libcurl easy handles over a share with
//     CURL_LOCK_DATA_CONNECT, which libcurl documents as unsafe between threads: measured, not
//     used;
//   - the same forms from `xargs -P 8 curl` (one curl process per form), the baseline;
//   - wrk -c8 -t2 -d5s, the ceiling of this nginx on this machine.
//   - raw libcurl, one easy handle per thread, the connection kept from POST to POST, against the
//     same with a connection of its own per POST (what the exchanges do for a POST, so that
//     libcurl never silently sends it again on a reused connection that died): the cost of that;
// Prints the median requests/s of each (several runs) and the ratios.
//
//   web_exchange_bench [forms=5000] [runs=3] [--shared-cache]
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/local_servers.h"
#include "web/web_request.h"
#include "web/web_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using qv::test::NginxServer;

constexpr int kThreads = 8;

std::vector<std::string> MakeForms(int count) {
  std::vector<std::string> forms;
  for (int i = 0; i < count; ++i) {
    forms.push_back("dopost=save&channelid=1&title=Title" + std::to_string(i) +
                    "&source=S&keywords=K&typeid=3&pubdate=2026-12-16+10%3A00%3A00&body=" +
                    std::string(200, 'b'));
  }
  return forms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `work(index)` for every form from 8 threads; returns requests per second, or 0 when any
// request failed.
template <typename Work>
double Drive(int forms, Work work) {
  std::atomic<int> next{0}, failed{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < forms;) {
        if (!work(i)) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::fprintf(stderr, "  %d requests failed\n", failed.load());
  return failed ? 0 : forms / seconds;
}

double RunOurs(const std::string& url, const std::vector<std::string>& forms, bool reuse) {
  qv::web_testing::SetConnectionReuse(reuse);
  return Drive(static_cast<int>(forms.size()), [&](int i) {
    qv::Text cookies = "PHPSESSID=0123456789abcdef; DedeUserID=1; DedeLoginTime=1797386400";
    long status = 0;
    qv::WebRequestObjectOptions o;
    o.method = 1;
    o.body = forms[i];
    o.cookies = &cookies;
    o.status = &status;
    return qv::WebRequestObject(url, o) == "ok" && status == 200;
  });
}

// The same request on raw libcurl handles over a share holding the connection cache.
double RunSharedCache(const std::string& url, const std::vector<std::string>& forms) {
  static std::mutex locks[CURL_LOCK_DATA_LAST];
  CURLSH* share = curl_share_init();
  curl_share_setopt(
      share, CURLSHOPT_LOCKFUNC,
      +[](CURL*, curl_lock_data d, curl_lock_access, void*) { locks[d].lock(); });
  curl_share_setopt(
      share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void*) { locks[d].unlock(); });
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  const std::string referer = "Referer: " + url;
  double rate = Drive(static_cast<int>(forms.size()), [&](int i) {
    CURL* easy = curl_easy_init();
    curl_slist* h = nullptr;
    for (const char* line :
         {"Cookie: PHPSESSID=0123456789abcdef; DedeUserID=1; DedeLoginTime=1797386400",
          "Accept: */*", referer.c_str(), "Accept-Language: zh-cn",
          "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
          "Content-Type: application/x-www-form-urlencoded", "Expect:"})
      h = curl_slist_append(h, line);
    std::string body;
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(forms[i].size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, forms[i].data());
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    bool ok = curl_easy_perform(easy) == CURLE_OK && body == "ok";
    curl_easy_cleanup(easy);
    curl_slist_free_all(h);
    return ok;
  });
  curl_share_cleanup(share);
  return rate;
}

// The forms on raw libcurl handles, one per thread for all its forms: the connection kept from
// request to request, or (fresh) a connection of its own per request, closed after it.
double RunRaw(const std::string& url, const std::vector<std::string>& forms, bool fresh) {
  std::mutex handlesMutex;
  std::vector<CURL*> handles;
  thread_local CURL* mine = nullptr;
  const std::string referer = "Referer: " + url;
  double rate = Drive(static_cast<int>(forms.size()), [&](int i) {
    if (!mine) {
      mine = curl_easy_init();
      std::lock_guard lock(handlesMutex);
      handles.push_back(mine);
    }
    CURL* easy = mine;
    curl_easy_reset(easy);
    curl_slist* h = nullptr;
    for (const char* line :
         {"Cookie: PHPSESSID=0123456789abcdef; DedeUserID=1; DedeLoginTime=1797386400",
          "Accept: */*", referer.c_str(), "Accept-Language: zh-cn",
          "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
          "Content-Type: application/x-www-form-urlencoded", "Expect:"})
      h = curl_slist_append(h, line);
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h);
    if (fresh) {
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(forms[i].size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, forms[i].data());
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const bool ok = curl_easy_perform(easy) == CURLE_OK && body == "ok";
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(h);
    return ok;
  });
  for (CURL* easy : handles) curl_easy_cleanup(easy);
  return rate;
}

double RunXargsCurl(const std::string& url, const fs::path& dir, int forms) {
  const fs::path log = dir / "xargs.log";
  auto start = Clock::now();
  // One curl process per form, 8 at a time, each form one line of the input file.
  int rc = qv::test::RunProgram(
      {"/bin/sh", "-c",
       "xargs -P 8 -d '\\n' -I{} /usr/bin/curl -q -s -o /dev/null -f -H 'Expect:' "
       "-H 'Cookie: PHPSESSID=0123456789abcdef; DedeUserID=1; DedeLoginTime=1797386400' "
       "--data-binary {} '" +
           url + "' < '" + (dir / "forms.txt").string() + "'"},
      log, std::chrono::seconds(600));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "  xargs curl failed (%d)\n", rc);
    return 0;
  }
  return forms / seconds;
}

double RunWrk(const std::string& url, const fs::path& dir, const std::string& form) {
  qv::test::WriteFile(dir / "post.lua", "wrk.method = \"POST\"\nwrk.body = \"" + form +
                                            "\"\nwrk.headers[\"Content-Type\"] = "
                                            "\"application/x-www-form-urlencoded\"\n");
  const fs::path out = dir / "wrk.txt";
  std::error_code ec;
  fs::remove(out, ec);
  if (qv::test::RunProgram(
          {"/usr/bin/wrk", "-c8", "-t2", "-d5s", "-s", (dir / "post.lua").string(), url}, out,
          std::chrono::seconds(60)) != 0)
    return 0;
  const std::string text = qv::test::ReadFile(out);
  auto at = text.find("Requests/sec:");
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 13);
}

}  // namespace

int main(int argc, char** argv) {
  int forms = 5000, runs = 3;
  bool sharedCache = false;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shared-cache") {
      sharedCache = true;
    } else {
      numbers.push_back(std::atoi(a.c_str()));
    }
  }
  if (numbers.size() > 0 && numbers[0] > 0) forms = numbers[0];
  if (numbers.size() > 1 && numbers[1] > 0) runs = numbers[1];

  if (!NginxServer::Available()) {
    std::fprintf(stderr, "nginx is not installed (%s)\n", NginxServer::kProgram);
    return 1;
  }
  NginxServer nginx;
  NginxServer::Options options;
  options.accessLog = false;
  options.workers = 2;
  options.serverBody = "location / { return 200 \"ok\"; }";
  if (!nginx.Start(options)) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.ErrorLog().c_str());
    return 1;
  }
  const std::string url = nginx.Url("/dede/article_add.php");
  const std::vector<std::string> bodies = MakeForms(forms);
  qv::test::TempDir dir;
  {
    std::string lines;
    for (const auto& f : bodies) lines += f + "\n";
    qv::test::WriteFile(dir / "forms.txt", lines);
  }
  const bool haveWrk = access("/usr/bin/wrk", X_OK) == 0;
  const bool haveCurl = access("/usr/bin/curl", X_OK) == 0;

  std::vector<double> reuse, fresh, shared, xargs, wrk, rawKept, rawFresh;
  RunOurs(url, std::vector<std::string>(bodies.begin(), bodies.begin() + std::min(forms, 200)),
          true);  // warm-up
  for (int r = 0; r < runs; ++r) {
    reuse.push_back(RunOurs(url, bodies, true));
    fresh.push_back(RunOurs(url, bodies, false));
    rawKept.push_back(RunRaw(url, bodies, false));
    rawFresh.push_back(RunRaw(url, bodies, true));
    if (sharedCache) shared.push_back(RunSharedCache(url, bodies));
    if (haveCurl) xargs.push_back(RunXargsCurl(url, dir.path(), forms));
    if (haveWrk) wrk.push_back(RunWrk(url, dir.path(), bodies[0]));
  }
  qv::web_testing::SetConnectionReuse(true);

  const double ours = Median(reuse), baseline = Median(xargs), ceiling = Median(wrk);
  std::printf("%d forms of %zu bytes, %d threads, median of %d runs, nginx return 200 \"ok\"\n",
              forms, bodies[0].size(), kThreads, runs);
  // A POST always goes on a connection of its own, so the first two rows differ only in the
  // handles kept.
  std::printf("  WebRequestObject, idle connections kept   %9.0f req/s\n", ours);
  std::printf("  WebRequestObject, new connection per call %9.0f req/s\n", Median(fresh));
  std::printf("  raw libcurl, connection kept per thread   %9.0f req/s\n", Median(rawKept));
  std::printf("  raw libcurl, a connection of its own      %9.0f req/s\n", Median(rawFresh));
  if (Median(rawKept) > 0) {
    std::printf("  a POST on its own connection / on a kept one: %.2f\n",
                Median(rawFresh) / Median(rawKept));
  }
  if (sharedCache)
    std::printf("  raw libcurl, CURL_LOCK_DATA_CONNECT share %9.0f req/s\n", Median(shared));
  if (haveCurl) std::printf("  xargs -P 8 curl (baseline)                %9.0f req/s\n", baseline);
  if (haveWrk) std::printf("  wrk -c8 -t2 -d5s (ceiling)                %9.0f req/s\n", ceiling);
  if (baseline > 0) {
    std::printf("  ours / xargs curl: kept %.1fx, new connection %.1fx\n", ours / baseline,
                Median(fresh) / baseline);
  }
  if (ceiling > 0) {
    std::printf("  ours / wrk:        kept %.2f, new connection %.2f\n", ours / ceiling,
                Median(fresh) / ceiling);
  }
  return ours > 0 ? 0 : 1;
}
