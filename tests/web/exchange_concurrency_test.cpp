// Exchanges from many threads at once: each thread's cookie text reaches only its own requests,
// the pooled handles and the cookie store hold up, and nothing races (run under TSan too).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_server.h"
#include "web/cookie_store.h"
#include "web/exchange_fixture.h"
#include "web/web_request.h"
#include "web/web_testing.h"

namespace qv::test {
namespace {

constexpr int kThreads = 8;
constexpr int kCalls = 40;

// The server answers each request with the thread's cookie as it arrived and a new cookie.
Reply Echo(const RecordedRequest& r) {
  // For "GET /3x7 HTTP/1.1" path is "/3x7 HTTP/1.1", and the substr below drops the slash and
  // stops at the space, giving the cookie last=3x7.
  const std::string path = r.requestLine.substr(r.requestLine.find(' ') + 1);
  return Reply::Http(200, "Set-Cookie: last=" + path.substr(1, path.find(' ') - 1) + "; path=/",
                     r.Header("Cookie"), true);
}

class ExchangeConcurrencyTest : public ExchangeTest {};

TEST_F(ExchangeConcurrencyTest, EachThreadsCookieTextStaysWithItsOwnRequests) {
  for (bool reuse : {true, false}) {
    web_testing::SetConnectionReuse(reuse);
    ScriptedServer server(Echo);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Text cookies = "thread=" + std::to_string(t);
        for (int i = 0; i < kCalls; ++i) {
          const std::string tag = std::to_string(t) + "x" + std::to_string(i);
          // The call rewrites cookies through the pointer, so what was sent has to be kept for the
          // comparison.
          const Text before = cookies;
          Bytes body;
          if (i % 2 == 0) {
            WebRequestObjectOptions o;
            o.method = 1;
            o.body = "n=" + tag;
            o.cookies = &cookies;
            body = WebRequestObject(server.Url("/" + tag), o);
          } else {
            WebRequestOptions o;
            o.cookies = &cookies;
            body = WebRequest(server.Url("/" + tag), o);
          }
          // What arrived is this thread's text as it stood before the call.
          if (body != before) ++mismatches;
          // The new cookie goes in front and replaces the earlier last by name: for thread 3,
          // "last=3x6; thread=3" becomes "last=3x7; thread=3" after call 7. A cookie from another
          // thread would show as an extra item or a wrong tag.
          if (cookies != "last=" + tag + "; thread=" + std::to_string(t)) ++mismatches;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0) << "reuse " << reuse;
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads * kCalls));
    if (reuse) {
      // 320 requests on fewer than 320 connections means that at least one connection was used
      // again; how many depends on the timing.
      EXPECT_LT(server.ConnectionCount(), kThreads * kCalls);
    }
  }
}

TEST_F(ExchangeConcurrencyTest, TheStoreIsUsedReadAndClearedFromManyThreads) {
  ScriptedServer server([](const RecordedRequest& r) {
    return Reply::Http(200, "Set-Cookie: s" + std::to_string(r.connection % 5) + "=1; path=/",
                       "ok");
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Each thread makes 10 requests, 5 reads and 5 clears in its 20 steps, and the offset by t
        // spreads the threads over the operations.
        switch ((t + i) % 4) {
          case 0:
          case 1:
            if (WebRequest(server.Url("/store")) != "ok") ++failures;
            break;
          case 2: {
            Text read = ReadStoreCookies("127.0.0.1");
            // A clear in another thread may empty the store at any moment, so an empty text is
            // valid; otherwise it must begin like the server's names s0 to s4.
            if (!read.empty() && read.rfind("s", 0) != 0) ++failures;
            break;
          }
          case 3:
            ClearSiteCookies(server.HostPort());
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // The threads are joined, so none of them can put a cookie back between this clear and the read.
  ClearSiteCookies(server.Url("/"));
  EXPECT_EQ(ReadStoreCookies("127.0.0.1"), "");
}

TEST_F(ExchangeConcurrencyTest, BorrowedObjectsOnePerThread) {
  ScriptedServer server([](const RecordedRequest&) { return Reply::Http(200, "", "ok", true); });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // The object lives for all 40 calls of its thread and is shared with no other, so its
      // connection can carry them all.
      WebRequestHandle handle;
      WebRequestObjectOptions o;
      o.requestObject = &handle;
      for (int i = 0; i < kCalls; ++i) {
        if (WebRequestObject(server.Url("/h"), o) != "ok") ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.ConnectionCount(), kThreads);  // each object kept its one connection
}

}  // namespace
}  // namespace qv::test
