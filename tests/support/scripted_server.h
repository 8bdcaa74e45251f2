// A scripted HTTP/1.1 server on 127.0.0.1 for tests: it records every request byte for byte and
// answers with exactly the bytes a test gives it. One thread accepts, one thread serves each
// connection; every wait is bounded and the destructor stops everything.
//
//   qv::test::ScriptedServer server;                       // 200 "ok" to everything
//   server.Enqueue(qv::test::Reply::Http(302, "Location: /b\r\nSet-Cookie: a=1", ""));
//   ... make a request to server.Url("/a") ...
//   EXPECT_EQ(server.Request(0).requestLine, "GET /a HTTP/1.1");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace qv::test {

struct RecordedRequest {
  std::string raw;                       // every byte of the request: head and body
  std::string head;                      // request line and header lines, blank line included
  std::string requestLine;               // "POST /path HTTP/1.1"
  std::vector<std::string> headerLines;  // in arrival order, without line ends
  std::string body;                      // Content-Length bytes (chunked bodies are decoded)
  int connection = 0;                    // 0-based index of the connection it came on
  bool complete = false;                 // false: the client went away before the whole request

  // The value of the first header of that name (ASCII case ignored), trimmed; "" when absent.
  std::string Header(std::string_view name) const;
  int HeaderCount(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }
};

struct Reply {
  enum class Then {
    kClose,      // close the connection after the bytes
    kKeepAlive,  // read the next request on the same connection
    kHold,  // keep the connection open, unanswered, until the client leaves or the server stops
  };

  std::string bytes;                   // written exactly as given
  std::chrono::milliseconds delay{0};  // wait before writing anything
  std::size_t floodBytes = 0;  // after `bytes`, this many filler bytes ('x'), or fewer if the
                               // client leaves first
  Then then = Then::kClose;

  // A well-formed response: status line, the given header lines (joined by "\r\n", no trailing
  // line end), Content-Length and, unless keepAlive, "Connection: close"; then the body.
  static Reply Http(int status, std::string_view headerLines, std::string_view body,
                    bool keepAlive = false);
  static Reply Raw(std::string bytes, Then then = Then::kClose);
  static Reply Drop();   // close at once, no byte written
  static Reply Stall();  // write nothing and hold the connection
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class ScriptedServer {
 public:
  // Without a handler every request gets Reply::Http(200, "", "ok").
  explicit ScriptedServer(Handler handler = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string HostPort() const;                        // "127.0.0.1:<port>"
  std::string Url(std::string_view path = "/") const;  // "http://127.0.0.1:<port><path>"

  // Replies queued here are used first, one per request, in order; then the handler answers.
  void Enqueue(Reply reply);
  void SetHandler(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  RecordedRequest Request(std::size_t index) const;  // empty record when there is no such request
  std::size_t RequestCount() const;
  int ConnectionCount() const;
  // Waits until `count` requests have been recorded; false on time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until every connection has been closed by either side; false on time-out.
  bool WaitForIdle(std::chrono::milliseconds timeout) const;

  // Stops accepting, closes every connection and joins every thread. Idempotent.
  void Stop();

  // Limits that keep a misbehaving client from holding the server forever.
  static constexpr std::chrono::seconds kMaxWait{30};
  static constexpr std::size_t kMaxRequestBytes = 256u << 20;

 private:
  void AcceptLoop();
  void Serve(Socket fd, int connection);
  Reply NextReply(const RecordedRequest& request);
  bool WaitReadable(Socket fd, std::chrono::milliseconds timeout) const;  // false on stop/time-out
  bool WriteAll(Socket fd, std::string_view bytes) const;
  void Hold(Socket fd) const;

  Socket listenFd_ = kNoSocket;
  Socket wakeRead_ = kNoSocket;
  Socket wakeWrite_ = kNoSocket;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  Handler handler_;
  std::deque<Reply> queued_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  int connections_ = 0;
  int open_ = 0;
};

}  // namespace qv::test
