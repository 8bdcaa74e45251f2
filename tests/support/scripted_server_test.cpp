// The scripted server checked with a raw socket client, so that the HTTP tests built on it can
// trust what it records and sends.
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/local_servers.h"
#include "support/loopback_socket.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// A raw socket client that sends exactly the bytes it is given and reads until a close, a limit or
// a deadline. The socket lives as long as the object, so a test makes the client leave by ending
// its scope.
class Client {
 public:
  explicit Client(int port) {
    // ASSERT macros cannot be used in a constructor, so a failed connect is kept for connected()
    // to report.
    fd_ = TcpSocket();
    connected_ = ConnectLoopback(fd_, port);
  }
  ~Client() { CloseSocket(fd_); }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    // A failed ASSERT returns from Send only; the calling test runs on. Passing data() and size()
    // lets zero bytes in the request through.
    ASSERT_EQ(SendSome(fd_, bytes.data(), bytes.size(), false), static_cast<long>(bytes.size()));
  }
  // Reads until the server closes or `limit` bytes or the time passes.
  std::string ReadAll(std::size_t limit = 1 << 20, std::chrono::milliseconds wait = 5s) {
    std::string out;
    // One deadline covers the whole call, so a server that trickles bytes cannot extend the wait
    // with each read.
    auto deadline = std::chrono::steady_clock::now() + wait;
    char buf[8192];
    // The limit is tested between reads, so the result can run past it by up to 8191 bytes.
    while (out.size() < limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      PollEntry p{fd_, POLLIN, 0};
      // A timeout, an error and a close all end the loop the same way: the caller gets what
      // arrived so far, "" if nothing did.
      if (PollSockets(&p, 1, static_cast<int>(left.count())) <= 0) break;
      long r = ReceiveSome(fd_, buf, sizeof buf, false);
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  std::string ReadExactly(std::size_t n) { return ReadAll(n); }

 private:
  Socket fd_ = kNoSocket;
  bool connected_ = false;
};

TEST(ScriptedServer, RecordsTheRequestByteForByteAndAnswersExactly) {
  ScriptedServer server;
  // The doubled space and the trailing one in X-A would be lost if the server parsed and rebuilt
  // the reply.
  server.Enqueue(Reply::Raw("HTTP/1.1 201 Made\r\nX-A:  b \r\n\r\nbody bytes"));
  Client c(server.port());
  ASSERT_TRUE(c.connected());
  using namespace std::string_literals;
  // The s suffix keeps the zero byte; a plain literal would end at "ab". The body is a, b, zero,
  // c, d: the five bytes Content-Length announces.
  const std::string request =
      "POST /p?q=1 HTTP/1.1\r\nHost: x\r\nx-lower: v\r\nContent-Length: 5\r\n\r\nab\0cd"s;
  c.Send(request);
  EXPECT_EQ(c.ReadAll(), "HTTP/1.1 201 Made\r\nX-A:  b \r\n\r\nbody bytes");
  ASSERT_EQ(server.RequestCount(), 1u);
  RecordedRequest r = server.Request(0);
  EXPECT_EQ(r.raw, request);
  EXPECT_EQ(r.requestLine, "POST /p?q=1 HTTP/1.1");
  EXPECT_EQ(r.headerLines,
            (std::vector<std::string>{"Host: x", "x-lower: v", "Content-Length: 5"}));
  EXPECT_EQ(r.body, std::string("ab\0cd", 5));
  // The header was sent as "x-lower: v", so this checks that the lookup ignores case and leaves
  // out the space after the colon.
  EXPECT_EQ(r.Header("X-LOWER"), "v");
  EXPECT_TRUE(r.complete);
}

TEST(ScriptedServer, QueuedRepliesComeFirstThenTheHandler) {
  ScriptedServer server([](const RecordedRequest& r) {
    return Reply::Http(200, "X-Path: " + r.requestLine, "h", true);
  });
  // The single queued reply is used up by /a, which leaves /b to the handler.
  server.Enqueue(Reply::Http(404, "", "first", true));
  Client c(server.port());
  c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  // The connection stays open after this reply, so no close ends the read. The short wait does, in
  // place of the default five seconds.
  std::string first = c.ReadAll(1 << 20, 300ms);
  EXPECT_NE(first.find("HTTP/1.1 404"), std::string::npos);
  EXPECT_NE(first.find("\r\n\r\nfirst"), std::string::npos);
  c.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");  // same connection: keep-alive
  std::string second = c.ReadAll(1 << 20, 300ms);
  EXPECT_NE(second.find("X-Path: GET /b HTTP/1.1"), std::string::npos);
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.Request(1).connection, server.Request(0).connection);
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(ScriptedServer, DecodesChunkedBodies) {
  ScriptedServer server;
  Client c(server.port());
  // Chunks of 3 and 2 bytes, then the zero chunk that ends the body: "abc" and "de" are recorded
  // joined, without their size lines.
  c.Send("PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  c.ReadAll();
  EXPECT_EQ(server.Request(0).body, "abcde");
}

TEST(ScriptedServer, DropClosesWithoutAByte) {
  ScriptedServer server;
  server.Enqueue(Reply::Drop());
  Client c(server.port());
  c.Send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.ReadAll(), "");
  // The request is recorded even though it gets no answer.
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(ScriptedServer, FloodSendsTheFillerAfterTheBytes) {
  ScriptedServer server;
  Reply r = Reply::Raw("HTTP/1.1 200 OK\r\n\r\n");
  r.floodBytes = 300000;
  server.Enqueue(r);
  Client c(server.port());
  c.Send("GET / HTTP/1.1\r\n\r\n");
  std::string got = c.ReadAll(1 << 22);
  // The status line is 15 bytes and the two line ends 4, which makes 19; the filler is counted on
  // top of them.
  EXPECT_EQ(got.size(), 19u + 300000u);
  EXPECT_EQ(got.back(), 'x');
}

TEST(ScriptedServer, StallHoldsUntilTheClientLeavesAndStopIsBounded) {
  ScriptedServer server;
  server.Enqueue(Reply::Stall());
  {
    Client c(server.port());
    c.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.ReadAll(1 << 20, 200ms), "");  // nothing comes
  }
  EXPECT_TRUE(server.WaitForIdle(5s));  // the client left, the server let go

  server.Enqueue(Reply::Stall());
  Client held(server.port());
  held.Send("GET / HTTP/1.1\r\n\r\n");
  // The count includes the first client's request, hence 2. Without this wait, Stop could run
  // before the server holds the second connection.
  ASSERT_TRUE(server.WaitForRequests(2, 5s));
  auto start = std::chrono::steady_clock::now();
  server.Stop();  // a held connection does not keep the server alive
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(held.ReadAll(1 << 20, 1s), "");
}

TEST(ScriptedServer, DelayedReplyArrivesAfterTheDelay) {
  ScriptedServer server;
  Reply r = Reply::Http(200, "", "late");
  r.delay = 300ms;
  server.Enqueue(r);
  Client c(server.port());
  // The clock starts before the request is sent, so the time measured covers the whole delay. Only
  // the lower bound is checked, so a slow machine does not fail the test.
  auto start = std::chrono::steady_clock::now();
  c.Send("GET / HTTP/1.1\r\n\r\n");
  std::string got = c.ReadAll();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_NE(got.find("late"), std::string::npos);
}

TEST(ScriptedServer, RecordsAPartialHeadWhenTheClientLeaves) {
  ScriptedServer server;
  {
    Client c(server.port());
    // The blank line that ends a head is missing; the client's close at the end of this scope is
    // what finishes the request.
    c.Send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  // No reply is read here that would show the request has arrived, so the test waits for the
  // record itself.
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  EXPECT_EQ(server.Request(0).raw, "GET / HTTP/1.1\r\nHost: x\r\n");
  EXPECT_FALSE(server.Request(0).complete);
}

TEST(ScriptedServer, ServesConnectionsConcurrently) {
  ScriptedServer server([](const RecordedRequest&) { return Reply::Http(200, "", "ok"); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Client c(server.port());
        c.Send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_NE(c.ReadAll().find("\r\n\r\nok"), std::string::npos);
      }
    });
  }
  // The threads use the server by reference, so they must end before it goes out of scope, and
  // before the count of 8 * 20 = 160 is final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(server.RequestCount(), 160u);
}

TEST(LocalServers, NginxAnswersOnItsPort) {
  if (!NginxServer::Available())
    GTEST_SKIP() << "nginx is not installed (" << NginxServer::kProgram << ")";
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start({})) << nginx.ErrorLog();
  Client c(nginx.port());
  // "Connection: close" makes nginx close after its answer, so ReadAll ends there and not at its
  // deadline.
  c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\na=1");
  std::string got = c.ReadAll();
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - 2), "ok");
}

// The Linux programs the tests start (the Python test site): their output, their exit status, a
// file of the test's temporary folder named as an argument, and their end when stopped. On
// Windows they run under Wine's watcher.
TEST(LocalServers, LinuxProgramsRunToTheirStatusAndStopWhenAsked) {
  TempDir dir;
  const std::filesystem::path log = dir / "run.log";
  WriteFile(dir / "given.txt", "given");
  // After -c and its script, sh takes the next argument as $0, so the file's path becomes $1. The
  // status is 7 only if the program finds the file under that path.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; test -f \"$1\" && exit 7", "sh",
                        (dir / "given.txt").string()},
                       log),
            7);
  EXPECT_EQ(ReadFile(log), "out\nerr\n");
  // The sleep outlasts the one-second limit; running out of time gives -1, as does a program that
  // cannot be started.
  EXPECT_EQ(RunProgram({"/bin/sleep", "30"}, log, std::chrono::seconds(1)), -1);
  EXPECT_EQ(RunProgram({"/nonexistent/program"}, log), -1);

  ChildProcess child;
  ASSERT_TRUE(child.Start({"/bin/sleep", "30"}, log));
  EXPECT_TRUE(child.Running());
  child.Stop();
  EXPECT_FALSE(child.Running());
}

}  // namespace
}  // namespace qv::test
