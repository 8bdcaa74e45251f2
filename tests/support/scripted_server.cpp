/*
 * Runs a small HTTP server whose replies come from a queue or a handler. AcceptLoop gives each
 * accepted connection its own thread in Serve, which reads a request, records it, asks NextReply
 * for the answer, writes it and then closes, holds or reuses the connection. The records, reply
 * queue, handler and counters are shared under mutex_, and changed_ tells waiting tests about new
 * records and closed connections. One byte in the wake pair, never read, makes the threads' polls
 * return when Stop is called.
 */
#include "support/scripted_server.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Folds only A to Z, so the result does not depend on the locale.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string TrimBlank(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits "Name: value" into name and trimmed value; false for a line without a colon.
bool SplitHeader(std::string_view line, std::string_view& name, std::string& value) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // The name is a view into the line, so it is valid only as long as the line is; the value is a
  // copy.
  name = line.substr(0, colon);
  value = TrimBlank(line.substr(colon + 1));
  return true;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    default:
      // Other codes still get a well-formed status line: 418 gives "HTTP/1.1 418 Status".
      return "Status";
  }
}

}  // namespace

// An absent header and one with an empty value both give ""; HeaderCount tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& line : headerLines) {
    std::string_view n;
    std::string v;
    if (SplitHeader(line, n, v) && EqualNoCase(n, name)) return v;
  }
  return {};
}

int RecordedRequest::HeaderCount(std::string_view name) const {
  int count = 0;
  for (const auto& line : headerLines) {
    std::string_view n;
    std::string v;
    if (SplitHeader(line, n, v) && EqualNoCase(n, name)) ++count;
  }
  return count;
}

Reply Reply::Http(int status, std::string_view headerLines, std::string_view body, bool keepAlive) {
  Reply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  // The line end is added only after real header lines: on its own it would be a blank line and
  // end the head before Content-Length.
  if (!headerLines.empty()) {
    r.bytes.append(headerLines);
    r.bytes += "\r\n";
  }
  r.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keepAlive) r.bytes += "Connection: close\r\n";
  r.bytes += "\r\n";
  r.bytes.append(body);
  r.then = keepAlive ? Then::kKeepAlive : Then::kClose;
  return r;
}

Reply Reply::Raw(std::string bytes, Then then) {
  Reply r;
  r.bytes = std::move(bytes);
  r.then = then;
  return r;
}

// A default Reply has no bytes and Then::kClose, so Serve skips the writing and goes straight to
// closing.
Reply Reply::Drop() { return Reply{}; }

Reply Reply::Stall() {
  Reply r;
  r.then = Then::kHold;
  return r;
}

// The acceptor thread starts last because AcceptLoop uses the wake pair and the listening socket
// at once. The port is known when the constructor returns, so a test can build its URLs right
// away.
ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
  if (!MakeWakePair(wakeRead_, wakeWrite_)) throw std::runtime_error("no wake pair");

  listenFd_ = TcpSocket();
  if (listenFd_ == kNoSocket) throw std::runtime_error("socket failed");
  port_ = BindLoopback(listenFd_);
  if (port_ == 0 || listen(listenFd_, 128) != 0) {
    CloseSocket(listenFd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  // The threads must be joined before the wake pair is closed, because they poll wakeRead_ until
  // they end.
  Stop();
  CloseSocket(wakeRead_);
  CloseSocket(wakeWrite_);
}

std::string ScriptedServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ScriptedServer::Url(std::string_view path) const {
  return "http://" + HostPort() + std::string(path);
}

// Nothing is notified: NextReply looks at the queue only once a request has been recorded, so a
// reply must be queued before that moment to be used for it.
void ScriptedServer::Enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(reply));
}

void ScriptedServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, since connection threads may append to the records at any time.
  return requests_;
}

RecordedRequest ScriptedServer::Request(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < requests_.size() ? requests_[index] : RecordedRequest{};
}

std::size_t ScriptedServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

int ScriptedServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Requests cut off by the client count too, as they are recorded as well; look at `complete` to
// tell them apart.
bool ScriptedServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool ScriptedServer::WaitForIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Also true before the first connection has been accepted, so a test that expects traffic should
  // wait for requests first.
  return changed_.wait_for(lock, timeout, [&] { return open_ == 0; });
}

// The order matters: the flag and the wake byte end the acceptor, and only once it is joined can
// no more workers be added, so the swapped list is complete. The workers are joined without the
// lock because each takes mutex_ at the end of Serve and would otherwise deadlock. The listening
// socket is closed after its last user has gone.
void ScriptedServer::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  Wake(wakeWrite_);  // wakes every poll: the wake end stays readable from now on
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  CloseSocket(listenFd_);
  listenFd_ = kNoSocket;
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    PollEntry fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int n = PollSockets(fds, 2, -1);
    if (n < 0 && Interrupted()) continue;
    // The wake end is checked before the listening socket, so stopping wins over a connection that
    // arrives at the same time.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Socket fd = AcceptSocket(listenFd_);
    if (fd == kNoSocket) continue;
    std::lock_guard lock(mutex_);
    // Stop may have set the flag after the poll returned; such a late connection is closed without
    // starting a worker.
    if (stopped_) {
      CloseSocket(fd);
      return;
    }
    int index = connections_++;
    // Counted before the worker exists, so the matching decrement in Serve cannot come first.
    ++open_;
    workers_.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

bool ScriptedServer::WaitReadable(Socket fd, std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The time left is worked out anew on each pass, so interrupted polls do not extend the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    PollEntry fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int n = PollSockets(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && Interrupted()) continue;
    if (n <= 0 || (fds[1].revents & POLLIN)) return false;
    // Any event counts, a hang-up or error included: the caller's next read then reports what
    // happened.
    if (fds[0].revents) return true;
  }
}

bool ScriptedServer::WriteAll(Socket fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    PollEntry fds[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
    // The limit applies to each wait for buffer space, not to the whole write, so a slow client
    // that keeps reading is not cut off.
    int n = PollSockets(fds, 2, static_cast<int>(std::chrono::milliseconds(kMaxWait).count()));
    if (n < 0 && Interrupted()) continue;
    if (n <= 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    long w = SendSome(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 16), true);
    if (w < 0) {
      if (TryAgain()) continue;
      return false;
    }
    // A send may take only part of the data; the rest goes out on the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

void ScriptedServer::Hold(Socket fd) const {
  // Until the client closes (readable with nothing to read), the server stops or the cap passes.
  auto deadline = Clock::now() + kMaxWait;
  char buf[4096];
  while (Clock::now() < deadline) {
    if (!WaitReadable(
            fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))
      return;
    // Whatever the client still sends is read and thrown away; left unread, it would make every
    // poll return at once and hide the close.
    long r = ReceiveSome(fd, buf, sizeof buf, true);
    if (r == 0) return;
    if (r < 0 && !TryAgain()) return;
  }
}

Reply ScriptedServer::NextReply(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!queued_.empty()) {
      Reply r = std::move(queued_.front());
      queued_.pop_front();
      return r;
    }
    handler = handler_;
  }
  // Called on a copy and without the lock, so a handler may itself call Enqueue or Requests
  // without deadlock. Handlers for different connections can run at the same time.
  if (handler) return handler(request);
  return Reply::Http(200, "", "ok");
}

// Bytes read past the end of one request stay in `pending` and start the next, so pipelined
// requests on a kept-alive connection are served in order.
void ScriptedServer::Serve(Socket fd, int connection) {
  std::string pending;  // bytes read but not yet used by a request
  char buf[1 << 16];
  bool open = true;
  auto readMore = [&]() -> bool {
    if (!WaitReadable(fd, kMaxWait)) return false;
    long r = ReceiveSome(fd, buf, sizeof buf, true);
    // True here means only "try again": no byte may have been added, so every caller tests its own
    // condition again in a loop.
    if (r < 0 && TryAgain()) return true;
    if (r <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(r));
    // Going over the size limit is reported like a lost client, which ends the request as
    // incomplete.
    return pending.size() <= kMaxRequestBytes;
  };

  while (open) {
    RecordedRequest req;
    req.connection = connection;
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore()) {
        open = false;
        break;
      }
    }
    if (!open) {
      if (!pending.empty()) {  // a partial head: recorded so a test can see what arrived
        req.raw = pending;
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(req));
        changed_.notify_all();
      }
      break;
    }
    req.head = pending.substr(0, headEnd + 4);
    std::size_t lineStart = 0;
    bool first = true;
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" headEnd is 23: the lines start at 0 and 16, and the
    // next start, 25, ends the loop before the blank line.
    while (lineStart < headEnd) {
      std::size_t lineEnd = req.head.find("\r\n", lineStart);
      std::string line = req.head.substr(lineStart, lineEnd - lineStart);
      if (first) {
        req.requestLine = line;
        first = false;
      } else {
        req.headerLines.push_back(line);
      }
      lineStart = lineEnd + 2;
    }
    pending.erase(0, headEnd + 4);
    req.raw = req.head;

    // A client that sent this header may hold its body back until it sees the interim answer, so
    // it has to go out before the body is read.
    if (EqualNoCase(req.Header("Expect"), "100-continue")) {
      WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    bool complete = true;
    if (EqualNoCase(req.Header("Transfer-Encoding"), "chunked")) {
      // Decoded body; the raw record keeps the chunk framing.
      std::size_t pos = 0;
      // Example: in "5\r\nhello\r\n0\r\n\r\n" the first eol is 1 and the size 5, so 10 bytes are
      // needed, the data starts at 3 and pos moves to 10. The second chunk has size 0 and moves
      // pos to 15, which ends the body.
      for (;;) {
        std::size_t eol;
        while ((eol = pending.find("\r\n", pos)) == std::string::npos) {
          if (!readMore()) {
            complete = false;
            break;
          }
        }
        if (!complete) break;
        // The size is hexadecimal, and parsing stops at the first other character, so a chunk
        // extension after ";" is ignored.
        std::size_t size = std::strtoul(pending.substr(pos, eol - pos).c_str(), nullptr, 16);
        while (pending.size() < eol + 2 + size + 2) {
          if (!readMore()) {
            complete = false;
            break;
          }
        }
        if (!complete) break;
        req.body.append(pending, eol + 2, size);
        pos = eol + 2 + size + 2;
        if (size == 0) break;
      }
      // When the client leaves in the middle, pos is the end of the last whole chunk, so the raw
      // record and the decoded body stop at the same place.
      req.raw.append(pending, 0, std::min(pos, pending.size()));
      pending.erase(0, std::min(pos, pending.size()));
    } else {
      std::string lengthText = req.Header("Content-Length");
      // Without a Content-Length the body is taken as empty, as for a plain GET.
      std::size_t length = lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);
      if (length > kMaxRequestBytes) length = kMaxRequestBytes;
      while (pending.size() < length) {
        if (!readMore()) {
          complete = false;
          break;
        }
      }
      std::size_t take = std::min(length, pending.size());
      req.body = pending.substr(0, take);
      req.raw += req.body;
      pending.erase(0, take);
    }
    req.complete = complete;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is written, so a client that has its reply finds the request in
      // the records. It is copied, not moved, because NextReply still needs it.
      requests_.push_back(req);
      changed_.notify_all();
    }
    if (!complete) break;

    // Reached only for complete requests, so one that was cut off does not use up a queued reply.
    Reply reply = NextReply(req);
    if (reply.delay.count() > 0) {
      // A scripted pause: ends early only when the server stops.
      PollEntry wake{wakeRead_, POLLIN, 0};
      // Polling the wake end serves as a sleep that can be interrupted: 0 means the whole delay
      // has passed, and any other result ends the connection unanswered.
      if (PollSockets(&wake, 1, static_cast<int>(reply.delay.count())) != 0) break;
    }
    if (!reply.bytes.empty() && !WriteAll(fd, reply.bytes)) break;
    if (reply.floodBytes > 0) {
      std::string chunk(1 << 16, 'x');
      std::size_t left = reply.floodBytes;
      bool ok = true;
      while (left > 0 && ok) {
        // Sent in blocks of 64 KiB at most: 100000 filler bytes go out as 65536 and then 34464.
        std::size_t n = std::min(left, chunk.size());
        ok = WriteAll(fd, std::string_view(chunk).substr(0, n));
        left -= n;
      }
      if (!ok) break;
    }
    switch (reply.then) {
      case Reply::Then::kClose:
        open = false;
        break;
      case Reply::Then::kHold:
        Hold(fd);
        open = false;
        break;
      case Reply::Then::kKeepAlive:
        break;
    }
  }
  ShutdownBoth(fd);
  CloseSocket(fd);
  std::lock_guard lock(mutex_);
  // Lowered only after the socket is closed, so when WaitForIdle succeeds the counted connections
  // are really closed on this side.
  --open_;
  changed_.notify_all();
}

}  // namespace qv::test
